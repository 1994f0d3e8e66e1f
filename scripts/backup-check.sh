#!/usr/bin/env bash
# The nightly backup as the package ships it: checks its units with
# systemd-analyze verify, then runs the service's command (the helper, as the
# unit runs it, with a scratch state folder) against the R74 simulator four
# times and checks the backups, the rotation to KEEP and the log's lines.
#
#   scripts/backup-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh backup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=ON > /dev/null
cmake --build build -j 2 --target zorva-transfer zorva-r74sim > /dev/null
simulator=$root/build/tools/zorva-r74sim
source scripts/lib-sim.sh
sim_scratch
fail() { echo "backup-check: FAIL: $*" >&2; exit 1; }

# The units, with ExecStart pointing at the helper as configured here.
helper=$root/build/packaging/zorva-backup
sed "s|^ExecStart=[^ ]*|ExecStart=$helper|" "build/packaging/zorva-backup@.service" \
    > "$scratch/zorva-backup@.service"
cp packaging/zorva-backup@.timer "$scratch/"
for unit in zorva-backup@grinder3.service zorva-backup@grinder3.timer; do
    ln -s "$scratch/${unit/grinder3/}" "$scratch/$unit"
    out=$(systemd-analyze verify --man=no "$scratch/$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
    [[ -z $out ]] || fail "systemd-analyze verify $unit: $out"
done
echo "backup-check: systemd-analyze verify: both units clean"

# Programs for the simulator: its own, then a changed one, then another.
state=$scratch/state
mkdir -p "$state"
backup() {
    rm -f "$link.seen"
    (cd "$scratch" && env -i PATH="$PATH" STATE_DIRECTORY="$state" PORT="$link" \
        SETTINGS=115200,n,8,1 KEEP=2 RETRIES=1 ZORVA_TRANSFER="$root/build/src/zorva-transfer" \
        "$helper" grinder3)
}
count() { find "$state" -maxdepth 1 -name '*_2[0-9][0-9][0-9]-*.R74' | wc -l; }

# Files the rotation must leave alone.
touch "$state/notes.txt" "$state/mine.R74"
touch -d '2000-01-01' "$state/notes.txt" "$state/mine.R74"

start_sim "$link" --baud 115200
backup > /dev/null || fail "first backup: exit $?"
[[ $(count) -eq 1 ]] || fail "first backup: $(count) backups"
first=$(find "$state" -maxdepth 1 -name '*_2[0-9][0-9][0-9]-*.R74')
[[ $(basename "$first") == ZORVA_DEMO_0001_* ]] || fail "named $(basename "$first")"
[[ $(stat -c %s "$first") -eq 21793 ]] || fail "first backup is $(stat -c %s "$first") bytes"

backup > /dev/null || fail "unchanged backup: exit $?"
[[ $(count) -eq 1 ]] || fail "an unchanged program was saved again"

for byte in 1 2; do
    cp "$first" "$scratch/changed$byte.R74"
    printf "\\x$byte" | dd of="$scratch/changed$byte.R74" bs=1 seek=1000 conv=notrunc 2> /dev/null
    start_sim "$link" --baud 115200 --program "$scratch/changed$byte.R74"
    sleep 1 # a later modification time than the backup before it
    backup > /dev/null || fail "changed backup $byte: exit $?"
done
[[ $(count) -eq 2 ]] || fail "rotation: $(count) backups kept, not KEEP=2"
[[ ! -e $first ]] || fail "rotation kept the oldest backup"
cmp -s "$(ls -t "$state"/*_2*.R74 | head -1)" "$scratch/changed2.R74" || fail "newest backup differs"
[[ -e $state/notes.txt && -e $state/mine.R74 ]] || fail "rotation removed a file that is no backup"

log=$state/transfers.jsonl
[[ $(wc -l < "$log") -eq 4 ]] || fail "the log has $(wc -l < "$log") lines, not 4"
[[ $(grep -c '"result":"done"' "$log") -eq 3 && $(grep -c '"result":"unchanged"' "$log") -eq 1 ]] ||
    fail "the log's results: $(cat "$log")"
for field in command port file bytes sha256 comment result seconds; do
    [[ $(grep -c "\"$field\":" "$log") -eq 4 ]] || fail "a log line lacks $field"
done
grep -q '"command":"receive".*"comment":"ZORVA DEMO 0001"' "$log" || fail "log: $(head -1 "$log")"
echo "backup-check: 4 runs: 3 backups saved, 1 unchanged, 2 kept (KEEP=2), 4 log lines: PASS"
