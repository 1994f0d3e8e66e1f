#!/usr/bin/env bash
# zorva-fleet against its goals with many machines, side by side in the same
# minute with the window connected to one simulated machine (no part of the
# tests):
# - zorva-r74sim serves N machines for the service and one more for the
#   window, at 9600 bit/s, each with a program of its own;
# - the window starts on an Xvfb display of its own, then the service; the
#   API's client (zorva-bench-fleet-client) follows the events' WebSocket
#   from the start and times every machine's connection;
# - over the same idle interval: both programs' CPU and wake-ups, their
#   memory at its end, and from the simulator's log every machine's
#   keep-alive gaps;
# - then B backups asked at once: each timed from its request to its end at
#   the client, each byte for byte in the vault (zorva-vault show), and the
#   other machines' keep-alive gaps meanwhile;
# - every event's delay: the client's receipt against the time the service
#   gave the event when the link's event happened (the same clock, this
#   computer's), and for information the simulator's ACK to the client's
#   "connected".
# Builds build-release/ itself and prints one markdown table; the exit status
# says whether the figures could be taken, not whether the goals are met.
#
#   bench/fleet-service.sh [--idle-seconds N] [--machines N] [--backups N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
idle=60
machines=1000
backups=100
while [[ $# -gt 0 ]]; do
    case $1 in
    --idle-seconds) idle=$2; shift 2 ;;
    --machines) machines=$2; shift 2 ;;
    --backups) backups=$2; shift 2 ;;
    *) echo "usage: bench/fleet-service.sh [--idle-seconds N] [--machines N] [--backups N]" >&2; exit 1 ;;
    esac
done
for n in "$idle" "$machines" "$backups"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench/fleet-service.sh: counts are whole numbers above 0" >&2; exit 1; }
done
((backups <= machines && machines <= 9998)) || { echo "bench/fleet-service.sh: at most 9998 machines, backups among them" >&2; exit 1; }

bash scripts/setup.sh bench >&2
echo "bench: building build-release/" >&2
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF -DZORVA_BENCH=ON > /dev/null
cmake --build build-release -j 2 --target zorva zorva-fleet zorva-vault zorva-r74sim \
    zorva-bench-fleet-client > /dev/null
bin=$root/build-release
simulator=$bin/tools/zorva-r74sim
source scripts/lib-sim.sh
source scripts/lib-xvfb.sh
source bench/lib-bench.sh

# Everything started in the background is ended by its id, the display last.
scratch=$(mktemp -d /tmp/zorva-fleet-bench.XXXXXX)
pids=()
xvfb=
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; wait "$p" 2> /dev/null || true; done
    stop_sim
    if [[ -n $xvfb ]]; then kill "$xvfb" 2> /dev/null || true; wait "$xvfb" 2> /dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

window_machine=$(printf 'm%04d' $((machines + 1)))
echo "bench: $machines machines for the service and $window_machine for the window, $idle s idle, then $backups backups" >&2
/usr/bin/python3 bench/fleet_client.py programs "$scratch/programs" "$((machines + 1))"
log=$scratch/sim.log
start_sim --tcp 127.0.0.1:0 --machines "$((machines + 1))" --baud 9600 --programs "$scratch/programs" \
    --store "$scratch/store" --log "$log" --ports "$scratch/ports"
port_of() { awk -v m="$1" '$1 == m { print $2 }' "$scratch/ports"; }

# The window on COM1, the last machine, in English at 9600 bit/s.
start_xvfb "$scratch" || exit 1
mkdir -p "$scratch/window"
cp demo/ZORVAcfg.txt "$scratch/window/"
env -C "$scratch/window" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
    ZORVA_COM1="tcp://127.0.0.1:$(port_of "$window_machine")" "$bin/src/zorva" > /dev/null 2>&1 &
window=$!
pids+=("$window")

api=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
    echo "vault $scratch/vault"
    echo "listen 127.0.0.1:$api"
    echo "control $scratch/control"
    head -n "$machines" "$scratch/ports" | while read -r name port; do
        echo "machine $name tcp://127.0.0.1:$port 9600,n,8,1"
    done
} > "$scratch/fleet.conf"
started=$(date +%s%3N)
"$bin/src/zorva-fleet" --config "$scratch/fleet.conf" 2> "$scratch/fleet.log" &
service=$!
pids+=("$service")
"$bin/bench/zorva-bench-fleet-client" --api "$api" --machines "$machines" --started "$started" \
    --idle-seconds "$idle" --backups "$backups" --pids "$service,$window" \
    --events "$scratch/events.tsv" > "$scratch/client.txt"
value() { sed -n "s/^$1=//p" "$scratch/client.txt"; }
kill -0 "$service" || { echo "bench: zorva-fleet ended: $(cat "$scratch/fleet.log")" >&2; exit 1; }

# Keep-alive gaps from the simulator's log, each machine's between FROM and
# TO (ms since 1970), the window's machine left out, and a machine that was
# asked for its program from then on.
midnight=$(date -d 'today 00:00' +%s%3N)
gaps() {
    awk -v from="$1" -v to="$2" -v mid="$midnight" -v skip="$window_machine" '
        function ms(t, p) { split(t, p, /[:.]/); return mid + ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
        $2 == skip { next }
        $3 == "<-" && $4 == "upload" { done[$2] = 1 }
        $3 == "<-" && $4 == "poll" && !done[$2] {
            t = ms($1)
            if (t < from || t > to) next
            if ($2 in last) {
                gap = t - last[$2]; n++
                if (gap < 4850 || gap > 5150) out++
                if (min == "" || gap < min) min = gap; if (gap > max) max = gap
            }
            last[$2] = t
        }
        END { print n + 0, out + 0, min + 0, max + 0 }' "$log"
}
read -r idle_gaps idle_out idle_min idle_max < <(gaps "$(value idle_from_ms)" "$(value idle_to_ms)")
read -r busy_gaps busy_out busy_min busy_max < <(gaps "$(value backups_from_ms)" "$(value backups_to_ms)")

# Each backup byte for byte in the vault.
exact=0
while read -r name _ result version; do
    [[ $result == done || $result == unchanged ]] || continue
    "$bin/src/zorva-vault" --vault "$scratch/vault" show "$name" "$version" -o "$scratch/got.R74" > /dev/null &&
        cmp -s "$scratch/got.R74" "$scratch/programs/$name.R74" && exact=$((exact + 1))
done < <(sed -n 's/^backup=//p' "$scratch/client.txt")

# The simulator's ACK to the client's receipt of "connected", the first of
# each machine: the window's rhythm (the receive poll that takes the ACK, the
# decode at the next one) and the event's way to the client.
mapfile -t ack_delays < <(awk -v mid="$midnight" '
    function ms(t, p) { split(t, p, /[:.]/); return mid + ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
    FILENAME ~ /sim.log$/ && $3 == "->" && $4 == "ACK" && !($2 in ack) { ack[$2] = ms($1) }
    FILENAME ~ /events.tsv$/ && /"event":"connected"/ {
        match($0, /"machine":"[^"]*"/); m = substr($0, RSTART + 11, RLENGTH - 12)
        if (!(m in seen) && (m in ack)) { seen[m] = 1; print $1 - ack[m] }
    }' "$log" "$scratch/events.tsv" | sort -n)
ack_n=${#ack_delays[@]}
ack_median=$( ((ack_n)) && median "${ack_delays[@]}" || echo -)
ack_max=$( ((ack_n)) && echo "${ack_delays[-1]}" || echo -)

line_s=$(awk 'BEGIN { printf "%.3f", 21800 * 10 / 9600 }')
limit_s=$(awk -v l="$line_s" 'BEGIN { printf "%.3f", l + 2.0 }')
service_cpu=$(value service_cpu_pct)
window_cpu=$(value window_cpu_pct)
ratio=$(awk -v s="$service_cpu" -v w="$window_cpu" 'BEGIN { if (w > 0) printf "%.1f", s / w; else print "inf" }')
rss_limit=$(($(value window_rss_kb) + 100 * machines))
connected=$(value connected_s)
[[ $connected == never ]] && connected=999

echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg); commit $(git rev-parse --short HEAD); Release build"
echo
echo "| Figure | Measured | Goal | Result |"
echo "|---|---|---|---|"
echo "| $machines machines \" In connection \", from the service's start | all in $(value connected_s) s | ≤ 10 s | $(verdict "$connected" "<=" 10) |"
echo "| Idle CPU over the same $(value idle_s) s: zorva-fleet with $machines machines connected, the window with one | $service_cpu %, window $window_cpu % of a core ($ratio×) | ≤ 10× the window | $(verdict "$ratio" "<=" 10) |"
echo "| The same: zorva-fleet's share in the kernel (its poll over every machine's socket at each wake-up) | $(value service_kernel_pct) % of a core | — | — |"
echo "| Wake-ups a second, same interval | zorva-fleet $(value service_wakeups), window $(value window_wakeups) | — | — |"
echo "| Resident memory at the end of that interval | zorva-fleet $(($(value service_rss_kb) / 1024)) MB, window $(($(value window_rss_kb) / 1024)) MB | ≤ window + 100 kB a machine ($((rss_limit / 1024)) MB) | $(verdict "$(value service_rss_kb)" "<=" "$rss_limit") |"
echo "| Keep-alive gaps of every machine, idle ($idle_gaps gaps) | $idle_min to $idle_max ms; outside 5000 ± 150 ms: $idle_out | 0 outside | $(verdict "$idle_out" "<=" 0) |"
echo "| $(value backups_accepted) backups asked at once at 9600 bit/s ($line_s s on the line each): request to the end at the client, shortest, median, longest | $(value backup_s_min) s, $(value backup_s_median) s, $(value backup_s_max) s | ≤ line time + 2.0 s ($limit_s s) | $(verdict "$(value backup_s_max)" "<=" "$limit_s") |"
echo "| The same: ended done, and byte for byte in the vault | $(value backups_done) of $backups, $exact of $backups | all | $(verdict "$exact" ">=" "$backups") |"
echo "| Keep-alive gaps of the other machines while the backups ran ($busy_gaps gaps) | $busy_min to $busy_max ms; outside 5000 ± 150 ms: $busy_out | 0 outside | $(verdict "$busy_out" "<=" 0) |"
echo "| Every event's delay at the WebSocket client, against the time the service gave the link's event ($(($(value events_idle) + $(value events_busy))) events): median, longest; longest during the backups | $(value event_lag_ms_median) ms, $(value event_lag_ms_max) ms; $(value event_lag_busy_ms_max) ms | ≤ 100 ms | $(verdict "$(value event_lag_ms_max)" "<=" 100) |"
echo "| For information: the simulator's ACK to the client's first \"connected\" of each machine ($ack_n machines): median, longest | $ack_median ms, $ack_max ms | — | — |"
