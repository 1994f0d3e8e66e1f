#!/usr/bin/env bash
# The nightly backup as the package ships it: checks its units with
# systemd-analyze verify and the service's exposure with systemd-analyze
# security (offline, so no running systemd is needed), then runs the service's
# command (the helper, as the unit runs it, with a scratch state folder)
# against the R74 simulator four times and checks the backups, the rotation to
# KEEP, the log's lines, that every system call and address family used is
# one the unit allows, and that a mistyped instance fails; then into a vault:
# a backup, an unchanged one, a changed one, drift after a release logged as
# a warning, PUSH=yes to a local bare remote, and a failed push kept and
# pushed at the next run. Then the same for zorva-fleet's units: the
# service and its nightly backup of every machine, run against the
# simulator's machines on TCP.
#
#   scripts/backup-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh backup
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=ON > /dev/null
cmake --build build -j 2 --target zorva-transfer zorva-vault zorva-fleet zorva-r74sim > /dev/null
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

# check_calls WHAT [TRACE [FAMILY...]]: what a run traced by strace into
# TRACE (default $scratch/calls) asked of the kernel, the unit allows: every
# system call in @system-service, every socket of a family given (default
# AF_UNIX, AF_INET and AF_INET6).
allowed_calls @system-service | sort -u > "$scratch/allowed"
check_calls() {
    local what=$1 trace=${2:-$scratch/calls} denied families
    shift $(($# < 2 ? $# : 2))
    (($#)) || set -- AF_UNIX AF_INET AF_INET6
    sed -n -E 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$trace" | sort -u > "$scratch/used"
    denied=$(comm -23 "$scratch/used" "$scratch/allowed" | tr '\n' ' ')
    [[ -z $denied ]] || fail "$what: system calls that SystemCallFilter=@system-service denies: $denied"
    families=$(sed -n -E 's/.* socket\((AF_[A-Z0-9]+),.*/\1/p' "$trace" | sort -u |
        grep -v -x -E "$(IFS='|'; echo "$*")" | tr '\n' ' ' || true)
    [[ -z $families ]] || fail "$what: address families that RestrictAddressFamilies= denies: $families"
    echo "backup-check: $what: $(wc -l < "$scratch/used") system calls used, all in @system-service"
}

start_sim "$link" --baud 115200
backup strace -f -qq -o "$scratch/calls" -e trace=all > /dev/null || fail "first backup: exit $?"
check_calls "a backup"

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

# Into the vault: a backup, an unchanged one (no version), a changed one, a
# release and the drift after it, logged as a warning; PUSH=yes to a local
# bare remote, and a push that fails, whose versions go at the next run.
vaultcli=$root/build/src/zorva-vault
vault=$scratch/vault
vstate=$scratch/vault-state
mkdir -p "$vstate"
vbackup() {
    rm -f "$link.seen"
    (cd "$scratch" && env -i PATH="$PATH" STATE_DIRECTORY="$vstate" PORT="$link" \
        SETTINGS=115200,n,8,1 RETRIES=1 VAULT="$vault" MACHINE=grinder3 \
        ZORVA_TRANSFER="$root/build/src/zorva-transfer" ZORVA_VAULT_COMMAND="$vaultcli" \
        "$@" "$helper" grinder3 "$etc/grinder3.conf")
}
versions() { "$vaultcli" --vault "$vault" log grinder3 | wc -l; }
vlog=$vstate/transfers.jsonl

start_sim "$link" --baud 115200
vbackup strace -f -qq -o "$scratch/calls" -e trace=all > /dev/null ||
    fail "backup into the vault: exit $?"
check_calls "a backup into the vault"
[[ $(versions) -eq 1 ]] || fail "backup into the vault: $(versions) versions"
"$vaultcli" --vault "$vault" log grinder3 | grep -q '  backup  ' || fail "the version is no backup"
[[ -z $(find "$vstate" -name '*.R74') ]] || fail "a backup into the vault left a file"
vbackup > /dev/null || fail "unchanged backup into the vault: exit $?"
[[ $(versions) -eq 1 ]] || fail "an unchanged program made a version"
[[ $(grep -c '"result":"unchanged".*"committed":false\|"committed":false.*"result":"unchanged"' "$vlog") -eq 1 ]] ||
    fail "the log says nothing of the unchanged backup: $(cat "$vlog")"
"$vaultcli" --vault "$vault" status grinder3 | grep -q 'backup' || fail "status shows no backup"

"$vaultcli" --vault "$vault" release grinder3 head --reason "trial run passed" > /dev/null
start_sim "$link" --baud 115200 --program "$scratch/changed1.R74"
out=$(vbackup 2>&1) || fail "changed backup into the vault: exit $?"
[[ $(versions) -eq 2 ]] || fail "a changed program: $(versions) versions"
[[ $out == *"warning: grinder3 drifts from its release"* ]] || fail "drift not logged: $out"
echo "backup-check: vault: a backup, an unchanged one (no version), a changed one, drift warned: PASS"

remote=$scratch/remote.git
git init -q --bare "$remote"
git -C "$vault" remote add origin "$remote"
vbackup PUSH=yes > /dev/null 2>&1 || fail "push to a bare remote: exit $?"
[[ $(git -C "$remote" rev-parse machines/grinder3) == $(git -C "$vault" rev-parse machines/grinder3) ]] ||
    fail "the remote lacks the machine's branch"
git -C "$remote" rev-parse -q --verify refs/tags/released/grinder3/1 > /dev/null ||
    fail "the remote lacks the release"

# The remote goes away; tonight's changed program is kept, and goes out with
# the next run once the remote is back.
mv "$remote" "$remote.away"
start_sim "$link" --baud 115200 --program "$scratch/changed2.R74"
set +e
out=$(vbackup PUSH=yes 2>&1)
status=$?
set -e
[[ $status -eq 7 ]] || fail "a failed push: exit $status, not 7: $out"
[[ $out == *"push to the vault's remote failed"* ]] || fail "a failed push is not reported: $out"
[[ $(versions) -eq 3 ]] || fail "a failed push lost the version: $(versions) versions"
mv "$remote.away" "$remote"
vbackup PUSH=yes > /dev/null 2>&1 || fail "the push after the failed one: exit $?"
[[ $(git -C "$remote" rev-parse machines/grinder3) == $(git -C "$vault" rev-parse machines/grinder3) ]] ||
    fail "the next run did not push what the failed one kept"
echo "backup-check: vault: PUSH=yes to a bare remote; a failed push keeps the version and goes at the next run: PASS"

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
    echo "vault $scratch/fleet-vault"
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
[[ $(git -C "$scratch/fleet-vault" for-each-ref 'refs/heads/machines/*' | wc -l) -eq 3 ]] ||
    fail "three machines in the vault: $(git -C "$scratch/fleet-vault" for-each-ref)"
echo "backup-check: zorva-fleet backup --all: 3 machines done, in the vault: PASS"
check_calls "zorva-fleet" "$scratch/fleet-calls"
check_calls "zorva-fleet backup" "$scratch/client-calls" AF_UNIX
