#!/usr/bin/env bash
# zorva-transfer against its goals, with the simulator on a pseudo-terminal:
# receive at 9600 bit/s (start to saved file), check against a prompt
# machine, start-up (start to the first poll on the line) and idle CPU while
# waiting for a silent machine. Prints one markdown table. Builds
# build-release/ (zorva-transfer, zorva-r74sim) itself.
#
#   bench/transfer.sh [--idle-seconds N] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
idle=20
runs=5
while [[ $# -gt 0 ]]; do
    case $1 in
    --idle-seconds) idle=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/transfer.sh [--idle-seconds N] [--runs N]" >&2; exit 1 ;;
    esac
done

bash scripts/setup.sh backup
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZORVA_GUI=ON > /dev/null
cmake --build build-release -j 2 --target zorva-transfer zorva-r74sim > /dev/null
transfer=$PWD/build-release/src/zorva-transfer
simulator=$PWD/build-release/tools/zorva-r74sim

source scripts/lib-sim.sh
source bench/lib-bench.sh
sim_scratch
now() { date +%s.%N; }

cd "$scratch"
# Receive at 9600 bit/s: 21800 bytes at 10 bits a byte are 22.71 s on the line.
start_sim "$link" --baud 9600
start=$(now)
"$transfer" receive -o "$scratch/r.R74" --port "$link" --settings 9600,n,8,1 --quiet > /dev/null
receive=$(awk -v a="$start" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}')
[[ $(stat -c %s "$scratch/r.R74") -eq 21793 ]] || { echo "receive saved no whole program" >&2; exit 1; }

# Check and start-up, against a prompt machine.
start_sim "$link"
checks=() firstPolls=()
for _ in $(seq "$runs"); do
    start=$(now)
    QT_LOGGING_RULES="zorva.wire=true" "$transfer" check --port "$link" > /dev/null 2> wire.log
    checks+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}')")
    firstPolls+=("$(awk '/-> poll/ {print $2; exit}' wire.log)")
done
check=$(median "${checks[@]}")
firstPoll=$(median "${firstPolls[@]}")

# Idle CPU while the machine stays silent.
start_sim "$link" --fault silent
"$transfer" check --port "$link" --timeout $((idle + 10)) > /dev/null &
pid=$!
sleep 2
before=$(cpu_ticks "$pid")
sleep "$idle"
after=$(cpu_ticks "$pid")
kill "$pid"
wait "$pid" 2> /dev/null || true
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$before" -v b="$after" -v s="$idle" -v hz="$hz" \
    'BEGIN {printf "%.3f", 100 * (b - a) / hz / s}')

echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git -C "$OLDPWD" rev-parse --short HEAD); Release build"
echo
echo "| Figure | Measured | Goal | Result |"
echo "|---|---|---|---|"
echo "| receive at 9600 bit/s, 21800-byte data frame, start to saved file | $receive s | ≤ 23.71 s (line 22.71 s + 1.0 s) | $(verdict "$receive" "<=" 23.71) |"
echo "| check against a prompt machine, start to exit (median of $runs) | $check s | < 0.5 s | $(verdict "$check" "<" 0.5) |"
echo "| start-up: start to the first poll on the line (wire trace, median of $runs) | $firstPoll ms | within the window's 41 ms to its first window | $(verdict "$firstPoll" "<=" 41) |"
echo "| idle CPU waiting for a silent machine, over $idle s | $cpu % of a core | ≤ the window's 0.200 % connected and idle | $(verdict "$cpu" "<=" 0.200) |"
