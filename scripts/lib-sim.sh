# shellcheck shell=bash
# A library, sourced by every script that runs the R74 simulator: run.sh,
# bench/run.sh, bench/transfer.sh, bench/fleet.sh and scripts/backup-check.sh.
# The caller sets simulator, the path of zorva-r74sim.
#
#   start_sim ARGUMENT...  starts the simulator anew with these arguments, its
#                          output discarded, and waits up to 10 s until it
#                          answers: until its LINK (the first argument) is
#                          there, or with --tcp its --ports file. Sets sim,
#                          its process. Fails, saying so, when it does not
#                          come.
#   stop_sim               ends it, if it runs.
#   sim_scratch            a scratch folder in scratch, link as a path in it,
#                          and an exit trap that stops the simulator and
#                          removes the folder.
sim=

stop_sim() {
    [[ -z $sim ]] && return 0
    kill "$sim" 2> /dev/null || true
    wait "$sim" 2> /dev/null || true
    sim=
}

start_sim() {
    stop_sim
    local ready=$1 previous='' arg
    for arg; do
        [[ $previous == --ports ]] && ready=$arg
        previous=$arg
    done
    rm -f "$ready"
    # shellcheck disable=SC2154 # the caller sets it
    "$simulator" "$@" > /dev/null &
    sim=$!
    for _ in $(seq 100); do
        [[ -e $ready ]] && return 0
        kill -0 "$sim" 2> /dev/null || break
        sleep 0.1
    done
    echo "$0: the R74 simulator did not start: $simulator $*" >&2
    stop_sim
    return 1
}

sim_scratch() {
    scratch=$(mktemp -d)
    # shellcheck disable=SC2034 # for the caller
    link=$scratch/tty
    trap 'stop_sim; rm -rf "$scratch"' EXIT
}
