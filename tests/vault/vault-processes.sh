#!/usr/bin/env bash
# The vault's faults that need processes, with zorva-vault and git itself as
# the judge: plain git log -p reads the vault, zorva-vault's exit statuses,
# two machines stored at the same moment, eight processes storing into one
# vault at once, and stores killed with SIGKILL at random moments. After
# each, every version must be there and git fsck clean. Bounded: seconds.
#
#   vault-processes.sh PATH/TO/zorva-vault [KILLS]
set -euo pipefail
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
kills=${2:-${ZORVA_VAULT_KILLS:-40}}
# git's diff driver runs zorva-vault from the PATH, as an installed one would.
export PATH="$(dirname "$bin"):$PATH"
# The user and the host recorded are the process's own.
unset ZORVA_USER ZORVA_VAULT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
started=$SECONDS

# A program as the window saves it: a 16-byte comment, then 21777 bytes.
program() {
    { printf '%-16.16s' "$2"; head -c 21777 /dev/urandom; } > "$1"
}

# Clean: no error, nothing missing or broken. Objects a killed or outraced
# store wrote without moving its branch are dangling, which is no damage (git
# gc prunes them), and a vault's HEAD names no branch.
fsck_clean() {
    local out status=0
    out=$(git -C "$1" fsck --strict --no-dangling --no-progress 2>&1) || status=$?
    out=$(grep -v '^notice: HEAD points to an unborn branch' <<< "$out" || true)
    [[ $status -eq 0 && -z "$out" ]] || fail "$2: git fsck (exit $status): $out"
}

versions() {
    git -C "$1" rev-list --count "machines/$2" 2> /dev/null || echo 0
}

echo "== plain git reads the vault"
v=$work/plain
program "$work/a.R74" "SHAFT 12"
cp "$work/a.R74" "$work/b.R74"
printf '\x5A' | dd of="$work/b.R74" bs=1 seek=5016 conv=notrunc status=none
zorva-vault --vault "$v" store grinder3 "$work/a.R74" --action receive --port COM1 > /dev/null
zorva-vault --vault "$v" store grinder3 "$work/b.R74" --action backup --reason "edited" > /dev/null
log=$(git -C "$v" log -p machines/grinder3)
grep -q '^+comment: SHAFT 12$' <<< "$log" || fail "git log -p shows no comment"
grep -q '^+00001380  ' <<< "$log" || fail "git log -p shows no changed hex line at image offset 0x1380"
! grep -q 'Binary files' <<< "$log" || fail "git log -p says Binary files differ"
trailers=$(git -C "$v" log -1 --format=%B machines/grinder3 | git interpret-trailers --parse)
for t in "Action: backup" "Machine: grinder3" "Reason: edited" "User: $(id -un)"; do
    grep -qx "$t" <<< "$trailers" || fail "git interpret-trailers lacks '$t': $trailers"
done
git -C "$v" tag -l 'released/*' | grep -q . && fail "a release nobody made"
fsck_clean "$v" "plain"

echo "== exit statuses"
# expect STATUS WORDS... -- ARGS: the run ends with STATUS and says the words on stderr.
expect() {
    local want=$1
    shift
    local words=()
    while [[ $1 != -- ]]; do words+=("$1"); shift; done
    shift
    local got=0 err
    err=$(zorva-vault "$@" 2>&1 > "$work/out") || got=$?
    [[ $got -eq $want ]] || fail "zorva-vault $* exited $got, not $want: $err"
    for w in "${words[@]}"; do
        grep -qF -- "$w" <<< "$err" || fail "zorva-vault $*: '$w' not in: $err"
    done
}
cd "$work"
expect 1 "no command" -- --vault "$v"
expect 1 "ZORVA_VAULT" -- status
expect 1 "machine name" -- --vault "$v" log '../grinder3'
expect 1 "machine name" -- --vault "$v" store 'a b' a.R74 --action receive
expect 1 "revision" -- --vault "$v" show grinder3 'HEAD^' -o out.R74
expect 1 "none of backup" -- --vault "$v" store grinder3 a.R74 --action upload
expect 1 "reason" -- --vault "$v" release grinder3 head --reason $'two\nlines'
expect 4 "no machine mill" "$v" -- --vault "$v" log mill
expect 4 "no version" -- --vault "$v" show grinder3 "$(git -C plain rev-parse --short=12 machines/grinder3^{tree})" -o out.R74
zorva-vault --vault "$v" store other a.R74 --action receive > /dev/null
expect 4 "is not a version of grinder3" -- --vault "$v" show grinder3 "$(git -C plain rev-parse --short=8 machines/other)" -o out.R74
expect 4 "no vault there" -- --vault "$work/nothing" status
expect 4 "no vault there" -- --vault "$work/nothing" release grinder3 head --reason "typo"
[[ -e $work/nothing ]] && fail "a release made a vault where there was none"
expect 4 "missing.R74" -- --vault "$v" store grinder3 missing.R74 --action receive
expect 7 "no remote 'origin'" -- --vault "$v" push grinder3
expect 0 -- --vault "$v" status
expect 0 -- --vault "$v" release grinder3 head~1 --reason "approved"
expect 6 -- --vault "$v" status grinder3
zorva-vault --vault "$v" --json status > "$work/out" || true
grep -q '"drift":true}$' "$work/out" || fail "status --json: $(cat "$work/out")"
zorva-vault --vault "$v" --json log nosuch > "$work/out" 2> /dev/null || true
grep -q '"exit":4}$' "$work/out" || fail "an error's JSON: $(cat "$work/out")"
expect 0 -- --vault "$v" show grinder3 released -o shown.R74
cmp -s shown.R74 a.R74 || fail "show released wrote other bytes than were stored"
cd - > /dev/null

echo "== two machines stored at the same moment"
v=$work/two
for m in left right; do
    (for i in $(seq 1 15); do
        program "$work/$m-$i.R74" "$m $i"
        zorva-vault --vault "$v" store "$m" "$work/$m-$i.R74" --action receive > /dev/null
    done) &
done
wait
for m in left right; do
    [[ $(versions "$v" "$m") -eq 15 ]] || fail "two machines: $m has $(versions "$v" "$m") versions, not 15"
done
fsck_clean "$v" "two machines"

echo "== eight processes store into one vault at once"
v=$work/eight
zorva-vault --vault "$v" init > /dev/null
for p in $(seq 1 8); do
    (for i in $(seq 1 8); do
        program "$work/p$p-$i.R74" "P$p V$i"
        zorva-vault --vault "$v" store shared "$work/p$p-$i.R74" --action receive > /dev/null ||
            echo "store $p/$i failed" >> "$work/eight.failed"
    done) &
done
wait
[[ -f $work/eight.failed ]] && fail "eight writers: $(cat "$work/eight.failed")"
[[ $(versions "$v" shared) -eq 64 ]] || fail "eight writers: $(versions "$v" shared) versions, not 64"
stored=$(git -C "$v" log --format=%B machines/shared | sed -n 's/^SHA-256: //p' | sort)
expected=$(sha256sum "$work"/p*-*.R74 | cut -d' ' -f1 | sort)
[[ "$stored" == "$expected" ]] || fail "eight writers: the SHA-256 of the versions are not those of the 64 programs"
fsck_clean "$v" "eight writers"

echo "== $kills stores killed at random moments"
v=$work/killed
program "$work/k0.R74" "KILL 0"
zorva-vault --vault "$v" store m "$work/k0.R74" --action receive > /dev/null
previous=$work/k0.R74
interrupted=0
completed=0
for i in $(seq 1 "$kills"); do
    head_before=$(git -C "$v" rev-parse machines/m)
    program "$work/k$i.R74" "KILL $i"
    zorva-vault --vault "$v" store m "$work/k$i.R74" --action backup > /dev/null 2>&1 &
    pid=$!
    sleep "0.0$(printf '%02d' $((RANDOM % 40)))"
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    [[ -e $v/zorva/moving ]] && interrupted=$((interrupted + 1))
    head_after=$(git -C "$v" rev-parse machines/m) || { fail "kill $i: the branch is unreadable"; break; }
    zorva-vault --vault "$v" show m head -o "$work/head.R74" > /dev/null || fail "kill $i: show head failed"
    if [[ $head_after == "$head_before" ]]; then
        cmp -s "$work/head.R74" "$previous" || fail "kill $i: head is no longer the previous program"
    else
        completed=$((completed + 1))
        [[ $(git -C "$v" rev-parse machines/m^) == "$head_before" ]] || fail "kill $i: the new head does not follow the old"
        cmp -s "$work/head.R74" "$work/k$i.R74" || fail "kill $i: the new head is not the program stored"
    fi
    # The next run succeeds, whatever the kill left.
    program "$work/n$i.R74" "NEXT $i"
    zorva-vault --vault "$v" store m "$work/n$i.R74" --action receive > /dev/null || fail "kill $i: the next store failed"
    previous=$work/n$i.R74
    (( i % 10 == 0 )) && fsck_clean "$v" "after kill $i"
done
fsck_clean "$v" "after the kills"
echo "   $completed of $kills killed stores had completed; $interrupted were killed while moving the branch"

echo "vault-processes: $failures failure(s) in $((SECONDS - started)) s"
[[ $failures -eq 0 ]]
