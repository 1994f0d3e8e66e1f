#!/usr/bin/env bash
# The README's walk-through of the program vault, run as written against the
# simulator: the lines of the block after "A machine in five commands", taken
# from README.md itself, each with the exit status and the versions its
# comment promises; then git log -p on the machine's branch, which must show
# the program as text. They run in a mount namespace of their own with a
# scratch file system on /var/lib, so that the vault at /var/lib/zorva/vault
# they name is a scratch one, and COM1 is the simulator (ZORVA_COM1). Before
# the line "edited at the control" the simulator gets another program.
#
#   scripts/walkthrough-check.sh BINDIR SIMULATOR
#     BINDIR: the folder with zorva-transfer and zorva-vault
set -euo pipefail
cd "$(dirname "$0")/.."
bindir=$(realpath "$1")
simulator=$(realpath "$2")
fail() {
    echo "walkthrough-check: FAIL: $*" >&2
    exit 1
}

if [[ -z ${ZORVA_WALKTHROUGH_INSIDE:-} ]]; then
    exec unshare --user --map-root-user --mount env ZORVA_WALKTHROUGH_INSIDE=1 \
        bash "$0" "$bindir" "$simulator"
fi
mount -t tmpfs tmpfs /var/lib || fail "no scratch file system on /var/lib"

source scripts/lib-sim.sh
sim_scratch
export PATH=$bindir:$PATH ZORVA_COM1=$link
unset ZORVA_VAULT ZORVA_USER

mapfile -t lines < <(awk '/^A machine in five commands/ { found = 1 }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' README.md)
[[ ${#lines[@]} -eq 6 ]] || fail "the README's walk-through has ${#lines[@]} lines, not 6"

# The simulator's own program, then the same with a byte edited at the control.
start_sim "$link" --baud 115200
edited=$scratch/edited.R74
versions() { { zorva-vault log grinder3 2> /dev/null || true; } | wc -l; }
for line in "${lines[@]}"; do
    comment=${line#*#}
    [[ $line == *'#'* ]] || comment=
    if [[ $comment == *"edited at the control"* ]]; then
        zorva-vault show grinder3 head -o "$edited" > /dev/null
        byte=$(od -An -tu1 -j 5000 -N 1 "$edited")
        printf '%b' "\\x$(printf %02x $(((byte + 1) % 256)))" |
            dd of="$edited" bs=1 seek=5000 conv=notrunc 2> /dev/null
        start_sim "$link" --baud 115200 --program "$edited"
    fi
    before=$(versions)
    set +e
    eval "$line" > "$scratch/out" 2>&1
    status=$?
    set -e
    expected=0
    [[ $comment =~ exit\ ([0-9]+) ]] && expected=${BASH_REMATCH[1]}
    [[ $status -eq $expected ]] || fail "$line: exit $status, not $expected: $(cat "$scratch/out")"
    if [[ $comment =~ version\ ([0-9]+) ]]; then
        [[ $(versions) -eq ${BASH_REMATCH[1]} ]] || fail "$line: $(versions) versions"
    elif [[ $comment == *unchanged* ]]; then
        [[ $(versions) -eq $before ]] || fail "$line: a new version"
    fi
    echo "walkthrough-check: exit $status: $line"
done

# Plain git shows the versions as text: the changed line of the image.
diff=$(git -C "$ZORVA_VAULT" log -p machines/grinder3)
grep -q '^+00001370  ' <<< "$diff" || fail "git log -p shows no changed line of the image"
grep -q '^+comment: ZORVA DEMO 0001' <<< "$diff" || fail "git log -p shows no comment"
echo "walkthrough-check: the README's walk-through holds; git log -p shows the change: PASS"
