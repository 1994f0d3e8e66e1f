#!/usr/bin/env bash
# The nightly backup as the package ships it: checks its units with
# systemd-analyze verify and the service's exposure with systemd-analyze
# security (offline, so no running systemd is needed), then runs the service's
# command (the helper, as the unit runs it, with a scratch state folder)
# against the R74 simulator four times and checks the backups, the rotation to
# KEEP, the log's lines, that every system call and address family used is
# one the unit allows, and that a mistyped instance fails. Then the same for
# zorva-fleet's units: the service and its nightly backup of every machine,
# run against the simulator's machines on TCP.
#
#   scripts/backup-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh backup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=ON > /dev/null
cmake --build build -j 2 --target zorva-transfer zorva-fleet zorva-r74sim > /dev/null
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

# check_calls TRACE WHAT ALLOWED-FAMILY...: every system call in strace's
# TRACE is one @system-service allows, and every socket of an allowed family.
check_calls() {
    local trace=$1 what=$2 denied families
    shift 2
    sed -n -E 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$trace" | sort -u > "$trace.used"
    allowed_calls @system-service | sort -u > "$trace.allowed"
    denied=$(comm -23 "$trace.used" "$trace.allowed" | tr '\n' ' ')
    [[ -z $denied ]] || fail "$what: system calls that SystemCallFilter=@system-service denies: $denied"
    families=$(sed -n -E 's/.* socket\((AF_[A-Z0-9]+),.*/\1/p' "$trace" | sort -u |
        grep -v -x -E "$(IFS='|'; echo "$*")" | tr '\n' ' ' || true)
    [[ -z $families ]] || fail "$what: address families that RestrictAddressFamilies= denies: $families"
    echo "backup-check: $what: $(wc -l < "$trace.used") system calls used, all in @system-service"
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
check_calls "$scratch/calls" "zorva-backup" AF_UNIX AF_INET AF_INET6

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

# ---------------------------------------------------------------- zorva-fleet

fleet=$root/build/src/zorva-fleet
units=$scratch/fleet-units
mkdir -p "$units"
for unit in zorva-fleet.service zorva-fleet-backup.service; do
    sed "s|^ExecStart=[^ ]*|ExecStart=$fleet|" "build/packaging/$unit" > "$units/$unit"
done
cp packaging/zorva-fleet-backup.timer "$units/"
for unit in zorva-fleet.service zorva-fleet-backup.service zorva-fleet-backup.timer; do
    out=$(systemd-analyze verify --man=no "$units/$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
    [[ -z $out ]] || fail "systemd-analyze verify $unit: $out"
done
echo "backup-check: systemd-analyze verify: zorva-fleet's three units clean"
for unit in zorva-fleet.service zorva-fleet-backup.service; do
    exposure=$(systemd-analyze security --offline=true --man=no "$units/$unit" 2>&1 |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    [[ -n $exposure ]] || fail "systemd-analyze security $unit gave no exposure level"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "$unit: exposure $exposure, more than 2.0"
    echo "backup-check: systemd-analyze security: $unit exposure $exposure (at most 2.0)"
done

# The service under strace with three simulated machines, and its nightly
# backup through the control socket under strace too.
start_sim --tcp 127.0.0.1:0 --machines 3 --baud 115200 --ports "$scratch/ports"
{
    echo "vault $scratch/vault"
    echo "listen 127.0.0.1:0"
    echo "control $scratch/control"
    while read -r name port; do echo "machine $name tcp://127.0.0.1:$port 115200,n,8,1"; done < "$scratch/ports"
} > "$scratch/fleet.conf"
strace -f -qq -o "$scratch/fleet-calls" -e trace=all "$fleet" --config "$scratch/fleet.conf" \
    2> "$scratch/fleet.log" &
service=$!
for _ in $(seq 100); do
    grep -q 'control socket' "$scratch/fleet.log" && break
    sleep 0.1
done
grep -q 'control socket' "$scratch/fleet.log" || fail "zorva-fleet did not start: $(cat "$scratch/fleet.log")"
sleep 6 # the first keep-alive polls
strace -f -qq -o "$scratch/client-calls" -e trace=all "$fleet" backup --all \
    --config "$scratch/fleet.conf" > "$scratch/backups.jsonl" || fail "backup --all: exit $?"
kill -TERM "$(pgrep -P "$service")" # the service, not strace
wait "$service" || fail "zorva-fleet ended with $? on SIGTERM"
[[ $(grep -c '"result":"done"' "$scratch/backups.jsonl") -eq 3 ]] ||
    fail "backup --all: $(cat "$scratch/backups.jsonl")"
grep -q '{"finished":true,"failed":0}' "$scratch/backups.jsonl" || fail "backup --all did not finish"
[[ $(git -C "$scratch/vault" for-each-ref 'refs/heads/machines/*' | wc -l) -eq 3 ]] ||
    fail "three machines in the vault: $(git -C "$scratch/vault" for-each-ref)"
echo "backup-check: zorva-fleet backup --all: 3 machines done, in the vault: PASS"
check_calls "$scratch/fleet-calls" "zorva-fleet" AF_UNIX AF_INET AF_INET6
check_calls "$scratch/client-calls" "zorva-fleet backup" AF_UNIX
