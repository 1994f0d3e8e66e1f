#!/usr/bin/env bash
# The program vault against its goals. Prints one markdown table:
#   - storing a version beyond the transfer: in the process that stores (as
#     zorva-transfer will, after a transfer) and as a whole zorva-vault run;
#   - with MACHINES machines of VERSIONS versions each in one vault (default
#     1000 x 1000, built with git fast-import in exactly the vault's layout,
#     which the script checks first): status of all machines, log of one,
#     the growth for an unchanged backup, and what a changed version costs
#     against its compressed size.
# Run on demand, not in CI: the full fixture takes several minutes and about
# 1 GB in a scratch folder under /var/tmp (on disk, as a vault would be),
# removed at the end.
#
#   bench/vault.sh [--machines N] [--versions N] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
machines=1000
versions=1000
runs=5
while [[ $# -gt 0 ]]; do
    case $1 in
    --machines) machines=$2; shift 2 ;;
    --versions) versions=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/vault.sh [--machines N] [--versions N] [--runs N]" >&2; exit 1 ;;
    esac
done

bash scripts/setup.sh bench
build=build-bench-vault
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVA_GUI=OFF -DZORVA_TESTS=OFF \
    -DZORVA_BENCH=ON > /dev/null
cmake --build "$build" -j 2 --target zorva-vault zorva-bench-vault > /dev/null
vault_bin=$PWD/$build/src/zorva-vault
bench_bin=$PWD/$build/bench/zorva-bench-vault
base=$PWD/demo/sample.R74
export TZ=UTC
unset ZORVA_VAULT ZORVA_USER

scratch=$(mktemp -d /var/tmp/zorva-vault-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

now() { date +%s%N; }
ms_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.1f", (b - a) / 1e6}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
verdict() { awk -v m="$1" -v g="$2" 'BEGIN {print (m <= g) ? "PASS" : "FAIL"}'; }
# The bytes of all files below a folder (a folder's own size is the file
# system's, and git makes at most 256 object folders).
bytes() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }
files() { find "$1" -type f | wc -l; }

echo "== the fixture's layout is the vault's own" >&2
"$bench_bin" same-as-store "$base" same-store > same.stream
git init -q --bare same-imported
git -C same-imported fast-import --quiet < same.stream
refs=$(git -C same-store for-each-ref --format='%(refname) %(objectname)')
[[ -n "$refs" && "$refs" == "$(git -C same-imported for-each-ref --format='%(refname) %(objectname)')" ]] ||
    { echo "vault.sh: fast-import does not give the commits and tags the vault writes" >&2; exit 1; }

echo "== store times" >&2
read -r _ inproc_changed inproc_changed_max < <("$bench_bin" store-times "$base" times 50 | grep '^changed')
read -r _ inproc_unchanged inproc_unchanged_max < <("$bench_bin" store-times "$base" times2 50 | grep '^unchanged')
cp "$base" p.R74
cli_changed=() cli_unchanged=()
for i in $(seq 1 20); do
    printf '%04d' "$i" | dd of=p.R74 bs=1 seek=100 conv=notrunc status=none
    start=$(now)
    "$vault_bin" --vault cli store bench p.R74 --action receive > /dev/null
    cli_changed+=("$(ms_since "$start")")
    start=$(now)
    "$vault_bin" --vault cli store bench p.R74 --action backup > /dev/null
    cli_unchanged+=("$(ms_since "$start")")
done
cli_changed=$(printf '%s\n' "${cli_changed[@]}" | median)
cli_unchanged=$(printf '%s\n' "${cli_unchanged[@]}" | median)

echo "== $machines machines x $versions versions through git fast-import" >&2
big=$scratch/big
"$vault_bin" --vault "$big" init > /dev/null
start=$(now)
"$bench_bin" fixture "$base" "$machines" "$versions" | git -C "$big" fast-import --quiet
build_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN {printf "%.0f", (b - a) / 1e9}')
for m in $(git -C "$big" for-each-ref --format='%(refname:lstrip=3)' refs/heads/machines); do
    : > "$big/zorva/last-backup/$m"
done
one=$(printf 'm%04d' $((machines / 2)))
[[ $(git -C "$big" rev-list --count "machines/$one") -eq $versions ]] ||
    { echo "vault.sh: the fixture's $one has not $versions versions" >&2; exit 1; }
pack_bytes=$(bytes "$big/objects")

status_ms=() log_ms=()
for _ in $(seq 1 "$runs"); do
    start=$(now)
    s=0
    "$vault_bin" --vault "$big" --json status > status.json || s=$?
    status_ms+=("$(ms_since "$start")")
    [[ $s -eq 6 ]] || { echo "vault.sh: status exited $s, not 6 (half the machines drift)" >&2; exit 1; }
    start=$(now)
    "$vault_bin" --vault "$big" log "$one" > log.txt
    log_ms+=("$(ms_since "$start")")
done
[[ $(grep -o '"machine":"m[0-9]*","head"' status.json | wc -l) -eq $machines ]] ||
    { echo "vault.sh: status did not list $machines machines" >&2; exit 1; }
[[ $(wc -l < log.txt) -eq $versions ]] || { echo "vault.sh: log did not list $versions versions" >&2; exit 1; }
status_ms=$(printf '%s\n' "${status_ms[@]}" | median)
log_ms=$(printf '%s\n' "${log_ms[@]}" | median)

echo "== growth" >&2
"$vault_bin" --vault "$big" show "$one" head -o head.R74 > /dev/null
before=$(bytes "$big") before_files=$(files "$big")
"$vault_bin" --vault "$big" store "$one" head.R74 --action backup | grep -q '^unchanged' ||
    { echo "vault.sh: the unchanged backup was stored" >&2; exit 1; }
unchanged_growth=$(( $(bytes "$big") - before ))
unchanged_files=$(( $(files "$big") - before_files ))

cp head.R74 changed.R74
printf 'EDIT' | dd of=changed.R74 bs=1 seek=5000 conv=notrunc status=none
compressed=$(gzip -9 -n -c changed.R74 | wc -c)
before=$(bytes "$big")
"$vault_bin" --vault "$big" store "$one" changed.R74 --action backup > /dev/null
changed_growth=$(( $(bytes "$big") - before ))
blob=$(git -C "$big" rev-parse "machines/$one:program.R74")
blob_bytes=$(stat -c %s "$big/objects/${blob:0:2}/${blob:2}")
record_bytes=$((changed_growth - blob_bytes))
commits=$((machines * versions))
per_version=$(awk -v p="$pack_bytes" -v n="$commits" 'BEGIN {printf "%.0f", p / n}')

echo
echo "### Vault benchmark"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- Machine: $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Code: commit $(git -C "$OLDPWD" rev-parse --short HEAD); libgit2 $(pkg-config --modversion libgit2); Release build; vault on $(df --output=fstype "$scratch" | tail -1) under /var/tmp"
echo "- Fixture: $machines machines x $versions versions ($commits commits) built by git fast-import in ${build_s} s; its objects take $pack_bytes bytes, $per_version bytes a version"
echo
echo "| figure | measured | goal | result |"
echo "|---|---|---|---|"
echo "| store a changed version, in the storing process (median, max of 50; objects and ref synced to disk) | $inproc_changed ms, max $inproc_changed_max ms | ≤ 50 ms | $(verdict "$inproc_changed_max" 50) |"
echo "| store an unchanged version, in the storing process (median, max of 50) | $inproc_unchanged ms, max $inproc_unchanged_max ms | ≤ 50 ms | $(verdict "$inproc_unchanged_max" 50) |"
echo "| \`zorva-vault store\`, the whole run, changed / unchanged (median of 20) | $cli_changed ms / $cli_unchanged ms | — | — |"
echo "| \`zorva-vault status\` of all $machines machines (median of $runs) | $status_ms ms | ≤ 1000 ms | $(verdict "$status_ms" 1000) |"
echo "| \`zorva-vault log\` of one machine, $versions versions (median of $runs) | $log_ms ms | ≤ 100 ms | $(verdict "$log_ms" 100) |"
echo "| growth for an unchanged backup | $unchanged_growth bytes, $unchanged_files files | 0 bytes | $(verdict "$unchanged_growth" 0) |"
# git compresses the program behind its own header ("blob 21793", 11 bytes):
# within 1 % of gzip -9 is the same size.
within=$((compressed + compressed / 100))
echo "| a changed version as stored: the program's object, against gzip -9 of the program | $blob_bytes bytes, against $compressed | ≤ $compressed bytes (within 1 %) | $(verdict "$blob_bytes" "$within") |"
echo "| a changed version as stored: its record (commit and tree objects), besides | $record_bytes bytes | — | — |"
echo "| a version once packed (git gc; here fast-import's pack): program as a delta, commit and tree, average | $per_version bytes | ≤ $compressed bytes | $(verdict "$per_version" "$compressed") |"
