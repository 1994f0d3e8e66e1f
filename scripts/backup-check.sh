#!/usr/bin/env bash
# The nightly backup as the package ships it: checks its units with
# systemd-analyze verify and the service's exposure with systemd-analyze
# security (offline, so no running systemd is needed), then runs the service's
# command (the helper, as the unit runs it, with a scratch state folder)
# against the R74 simulator four times and checks the backups, the rotation to
# KEEP, the log's lines, that every system call and address family used is
# one the unit allows, and that a mistyped instance fails.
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
service=$scratch/zorva-backup@.service
sed "s|^ExecStart=[^ ]*|ExecStart=$helper|" "build/packaging/zorva-backup@.service" > "$service"
cp packaging/zorva-backup@.timer "$scratch/"
for unit in zorva-backup@grinder3.service zorva-backup@grinder3.timer; do
    ln -s "$scratch/${unit/grinder3/}" "$scratch/$unit"
    out=$(systemd-analyze verify --man=no "$scratch/$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
    [[ -z $out ]] || fail "systemd-analyze verify $unit: $out"
done
echo "backup-check: systemd-analyze verify: both units clean"

exposure=$(systemd-analyze security --offline=true --man=no "$scratch/zorva-backup@grinder3.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[[ -n $exposure ]] || fail "systemd-analyze security gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "exposure $exposure, more than 2.0"
echo "backup-check: systemd-analyze security: exposure $exposure (at most 2.0)"

# The system calls a filter of groups allows, the groups opened up.
allowed_calls() {
    local entry
    systemd-analyze syscall-filter --no-pager "$1" | tail -n +2 | sed 's/#.*//' |
        while read -r entry; do
            [[ -z $entry ]] && continue
            if [[ $entry == @* ]]; then allowed_calls "$entry"; else echo "$entry"; fi
        done
}

# A configuration for the instance, and one for another machine.
etc=$scratch/etc
mkdir -p "$etc"
touch "$etc/grinder3.conf" "$etc/mill2.conf"

# Programs for the simulator: its own, then a changed one, then another.
state=$scratch/state
mkdir -p "$state"
backup() {
    rm -f "$link.seen"
    (cd "$scratch" && env -i PATH="$PATH" STATE_DIRECTORY="$state" PORT="$link" \
        SETTINGS=115200,n,8,1 KEEP=2 RETRIES=1 ZORVA_TRANSFER="$root/build/src/zorva-transfer" \
        "$@" "$helper" "${instance:-grinder3}" "$etc/${instance:-grinder3}.conf")
}
backups() { find "$state" -maxdepth 1 -name '*_2[0-9][0-9][0-9]-*.R74' ! -name 'mine_*' | sort; }
count() { backups | wc -l; }

# Files the rotation must leave alone: the user's own, one of them named as a
# backup would be, older than any.
touch "$state/notes.txt" "$state/mine.R74" "$state/mine_2001-01-01_0000.R74"
touch -d '2000-01-01' "$state/notes.txt" "$state/mine.R74" "$state/mine_2001-01-01_0000.R74"

start_sim "$link" --baud 115200
# The first run under strace: what it asks of the kernel, the unit allows.
backup strace -f -qq -o "$scratch/calls" -e trace=all > /dev/null || fail "first backup: exit $?"
sed -n -E 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$scratch/calls" | sort -u > "$scratch/used"
allowed_calls @system-service | sort -u > "$scratch/allowed"
denied=$(comm -23 "$scratch/used" "$scratch/allowed" | tr '\n' ' ')
[[ -z $denied ]] || fail "system calls that SystemCallFilter=@system-service denies: $denied"
families=$(sed -n -E 's/.* socket\((AF_[A-Z0-9]+),.*/\1/p' "$scratch/calls" | sort -u |
    grep -v -x -E 'AF_UNIX|AF_INET|AF_INET6' | tr '\n' ' ' || true)
[[ -z $families ]] || fail "address families that RestrictAddressFamilies= denies: $families"
echo "backup-check: $(wc -l < "$scratch/used") system calls used, all in @system-service"

[[ $(count) -eq 1 ]] || fail "first backup: $(count) backups"
first=$(backups)
[[ $(basename "$first") == ZORVA_DEMO_0001_* ]] || fail "named $(basename "$first")"
[[ $(stat -c %s "$first") -eq 21793 ]] || fail "first backup is $(stat -c %s "$first") bytes"

backup > /dev/null || fail "unchanged backup: exit $?"
[[ $(count) -eq 1 ]] || fail "an unchanged program was saved again"

for byte in 1 2; do
    cp "$first" "$scratch/changed$byte.R74"
    printf "\\x$byte" | dd of="$scratch/changed$byte.R74" bs=1 seek=1000 conv=notrunc 2> /dev/null
    start_sim "$link" --baud 115200 --program "$scratch/changed$byte.R74"
    sleep 1 # a later modification time than the backup before it
    # The rotation goes by the time in the names, not by the files' times.
    [[ $byte -eq 2 ]] && touch -d 'tomorrow' "$first"
    backup > /dev/null || fail "changed backup $byte: exit $?"
done
[[ $(count) -eq 2 ]] || fail "rotation: $(count) backups kept, not KEEP=2"
[[ ! -e $first ]] || fail "rotation kept the oldest backup (by the time in its name)"
cmp -s "$(backups | tail -1)" "$scratch/changed2.R74" || fail "newest backup differs"
[[ -e $state/notes.txt && -e $state/mine.R74 && -e $state/mine_2001-01-01_0000.R74 ]] ||
    fail "rotation removed a file that is no backup of this instance's"

log=$state/transfers.jsonl
[[ $(wc -l < "$log") -eq 4 ]] || fail "the log has $(wc -l < "$log") lines, not 4"
[[ $(grep -c '"result":"done"' "$log") -eq 3 && $(grep -c '"result":"unchanged"' "$log") -eq 1 ]] ||
    fail "the log's results: $(cat "$log")"
for field in command port file bytes sha256 comment result seconds; do
    [[ $(grep -c "\"$field\":" "$log") -eq 4 ]] || fail "a log line lacks $field"
done
grep -q '"command":"receive".*"comment":"ZORVA DEMO 0001"' "$log" || fail "log: $(head -1 "$log")"
echo "backup-check: 4 runs: 3 backups saved, 1 unchanged, 2 kept (KEEP=2), 4 log lines: PASS"

# A mistyped instance fails, and says what is configured.
set +e
out=$(instance=grinder33 backup 2>&1)
status=$?
set -e
[[ $status -ne 0 ]] || fail "a mistyped instance succeeded"
[[ $out == *"no $etc/grinder33.conf"*"mistyped"*"grinder3 mill2"* ]] || fail "mistyped instance: $out"
[[ $(wc -l < "$log") -eq 4 ]] || fail "a mistyped instance ran a transfer"
echo "backup-check: a mistyped instance fails (exit $status): PASS"
