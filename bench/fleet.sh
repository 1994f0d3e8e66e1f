#!/usr/bin/env bash
# The simulator's own figures with many machines on TCP, the floor that a
# service for many machines is measured on (no part of the tests):
# - 1000 machines on loopback ports, connected and each polled every 5 s by
#   bench/fleet_client.py: the simulator's CPU, every poll answered, and its
#   log read for each machine's polls, which must be 5000 +- 150 ms apart;
# - then 100 uploads at 9600 bit/s at once while the other 900 are still
#   polled: each byte for byte, each within its line time and a small margin,
#   and the simulator's CPU meanwhile.
# Builds build-release/ (zorva-r74sim) itself and prints one markdown table.
# The exit status says whether the figures could be taken, not whether the
# goals are met.
#
#   bench/fleet.sh [--idle-seconds N] [--machines N] [--uploads N]
set -euo pipefail
cd "$(dirname "$0")/.."
idle=60
machines=1000
uploads=100
while [[ $# -gt 0 ]]; do
    case $1 in
    --idle-seconds) idle=$2; shift 2 ;;
    --machines) machines=$2; shift 2 ;;
    --uploads) uploads=$2; shift 2 ;;
    *) echo "usage: bench/fleet.sh [--idle-seconds N] [--machines N] [--uploads N]" >&2; exit 1 ;;
    esac
done
for n in "$idle" "$machines" "$uploads"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench/fleet.sh: counts are whole numbers above 0" >&2; exit 1; }
done
((uploads <= machines)) || { echo "bench/fleet.sh: more uploads than machines" >&2; exit 1; }

bash scripts/setup.sh bench >&2
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-release -j 2 --target zorva-r74sim > /dev/null
simulator=$PWD/build-release/tools/zorva-r74sim
source scripts/lib-sim.sh
source bench/lib-bench.sh
sim_scratch

echo "bench: $machines machines, each polled every 5 s for $idle s, then $uploads uploads at 9600 bit/s" >&2
/usr/bin/python3 bench/fleet_client.py programs "$scratch/programs" "$uploads"
log=$scratch/sim.log
start_sim --tcp 127.0.0.1:0 --machines "$machines" --baud 9600 --programs "$scratch/programs" \
    --store "$scratch/store" --log "$log" --ports "$scratch/ports"
/usr/bin/python3 bench/fleet_client.py run --ports "$scratch/ports" --programs "$scratch/programs" \
    --pid "$sim" --seconds "$idle" --uploads "$uploads" > "$scratch/client.txt"
stop_sim
value() { sed -n "s/^$1=//p" "$scratch/client.txt"; }

# Each machine's polls, from the log alone: the gaps between one machine's
# polls while it was only polled (until it was asked for its program).
started=$(date +%s.%N)
read -r gaps outside shortest longest < <(awk '
    function ms(t, p) { split(t, p, /[:.]/); return ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
    $3 == "<-" && $4 == "upload" { done[$2] = 1 }
    $3 == "<-" && $4 == "poll" && !done[$2] {
        t = ms($1)
        if ($2 in last) {
            if (t < last[$2]) t += 86400000
            gap = t - last[$2]; n++
            if (gap < 4850 || gap > 5150) out++
            if (min == "" || gap < min) min = gap; if (gap > max) max = gap
        }
        last[$2] = t
    }
    END { print n + 0, out + 0, min + 0, max + 0 }' "$log")
took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
lines=$(wc -l < "$log")
size=$(du -k "$log" | cut -f1)

n=$(value machines)
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git rev-parse --short HEAD); Release build"
echo
echo "| Figure | Measured | Goal | Result |"
echo "|---|---|---|---|"
echo "| $n machines connected, and each answered a first poll (sent to all at once) | connected in $(value connect_s) s, all answered in $(value all_answered_s) s | ≤ 10 s | $(verdict "$(value all_answered_s)" "<=" 10) |"
echo "| Simulator's CPU, $n machines connected and each polled every 5 s, over $(value idle_s) s; its memory then | $(value idle_cpu_pct) % of a core; $(value rss_mb) MB | — | — |"
echo "| Polls answered with an ACK, all the run long: answered, unanswered, anything else | $(value acks), $(value unanswered), $(value bad_frames) | all, 0, 0 | $(verdict "$(($(value unanswered) + $(value bad_frames)))" "<=" 0) |"
echo "| Poll to ACK at the PC (answer delay 20 ms): median, longest | $(value ack_ms_median) ms, $(value ack_ms_max) ms | — | — |"
echo "| The simulator's log: gaps between each machine's polls ($gaps gaps; $lines lines, $size kB, read in $took s) | $shortest to $longest ms; outside 5000 ± 150 ms: $outside | 0 outside | $(verdict "$outside" "<=" 0) |"
echo "| $(value uploads) uploads at 9600 bit/s at once, $(value line_s) s on the line each, the others still polled: byte for byte | $(value uploads_exact) of $(value uploads) | all | $(verdict "$(value uploads_exact)" ">=" "$(value uploads)") |"
echo "| The same: request to last byte, shortest, median, longest | $(value upload_s_min) s, $(value upload_s_median) s, $(value upload_s_max) s | ≤ line time + 0.1 s ($(awk -v l="$(value line_s)" 'BEGIN { printf "%.3f", l + 0.1 }') s) | $(verdict "$(value upload_s_max)" "<=" "$(awk -v l="$(value line_s)" 'BEGIN { print l + 0.1 }')") |"
echo "| The same: first byte to last, less the line's time for those bytes, the least (below 0: faster than the line) | $(value span_over_line_ms_min) ms | ≥ −10 ms (the simulator's 5 ms grid and the PC's reading) | $(verdict "$(value span_over_line_ms_min)" ">=" -10) |"
echo "| Simulator's CPU during the uploads | $(value upload_cpu_pct) % of a core | — | — |"
