# shellcheck shell=bash
# A library, sourced by scripts/backup-check.sh and bench/transfer.sh: a
# scratch folder, and the R74 simulator on a pseudo-terminal reached through a
# link in it. Sets scratch (the folder), link (the port the simulator is
# reached through) and an exit trap that stops the simulator and removes the
# folder. start_sim runs $simulator, which the caller sets.
scratch=$(mktemp -d)
link=$scratch/tty
sim=

stop_sim() {
    [[ -z $sim ]] && return 0
    kill "$sim" 2> /dev/null || true
    wait "$sim" 2> /dev/null || true
    sim=
}
trap 'stop_sim; rm -rf "$scratch"' EXIT

# start_sim [OPTION...]: starts the simulator anew with those options and
# waits up to 5 s for its link; ends the script when it does not come.
start_sim() {
    stop_sim
    rm -f "$link"
    "$simulator" "$link" "$@" > /dev/null 2>&1 &
    sim=$!
    for _ in $(seq 50); do [[ -e $link ]] && return 0; sleep 0.1; done
    echo "$0: the simulator did not start" >&2
    exit 1
}
