#!/usr/bin/env bash
# ZORVA's benchmark, run on demand (no part of the tests): idle CPU while
# connected, start-up time and memory against a bare Qt program, the receive
# path's throughput, and the transfers' timing in virtual time. Prints one
# markdown table with each figure, its goal and whether it is met.
#
#   bench/run.sh [--idle-seconds N] [--runs N]
#
#   --idle-seconds N  how long each idle CPU figure is measured (default 60)
#   --runs N          start-up runs per program, after one warm-up (default 7)
#
# Builds build-release/ (zorva, zorva-r74sim) and build-bench/ itself, runs
# everything on an Xvfb display of its own, and leaves no process or file
# behind. The table goes to stdout, progress to stderr. The exit status says
# whether everything could be measured, not whether the goals are met.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

idle=60
runs=7
while (($#)); do
  case $1 in
    --idle-seconds) idle=${2:-}; shift 2 || true ;;
    --runs) runs=${2:-}; shift 2 || true ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
for n in "$idle" "$runs"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench/run.sh: counts are whole numbers above 0" >&2; exit 2; }
done

say() { echo "bench: $*" >&2; }
die() { echo "bench/run.sh: $*" >&2; exit 1; }
began=$(date +%s)

bash "$root/scripts/setup.sh" bench >&2

jobs=$(($(nproc) < 2 ? $(nproc) : 2))
say "building build-release/ and build-bench/"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF >&2
cmake --build "$root/build-release" -j "$jobs" --target zorva zorva-r74sim >&2
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DZORVA_GUI=OFF \
  -DZORVA_TESTS=ON -DZORVA_BENCH=ON >&2
cmake --build "$root/build-bench" -j "$jobs" \
  --target zorva-bench-bare zorva-bench-startwatch zorva-bench-core >&2

zorva=$root/build-release/src/zorva
simulator=$root/build-release/tools/zorva-r74sim
bare=$root/build-bench/bench/zorva-bench-bare
watch=$root/build-bench/bench/zorva-bench-startwatch
core=$root/build-bench/bench/zorva-bench-core
config=$root/demo/ZORVAcfg.txt
# shellcheck source=scripts/lib-sim.sh
source "$root/scripts/lib-sim.sh"
# shellcheck source=bench/lib-bench.sh
source "$root/bench/lib-bench.sh"

# Everything started in the background is listed here, and ended by its id;
# the simulator is lib-sim.sh's sim.
scratch=$(mktemp -d /tmp/zorva-bench.XXXXXX)
pids=()
xvfb=
stop() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
  local keep=() p
  for p in "${pids[@]}"; do [[ $p == "$1" ]] || keep+=("$p"); done
  pids=("${keep[@]}")
}
cleanup() {
  while ((${#pids[@]})); do stop "${pids[-1]}"; done
  stop_sim
  # The display goes last, after the programs on it.
  if [[ -n $xvfb ]]; then stop "$xvfb"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own.
# shellcheck source=scripts/lib-xvfb.sh
source "$root/scripts/lib-xvfb.sh"
start_xvfb "$scratch" 1280x1024x24 || exit 1
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
say "Xvfb on $DISPLAY"

hz=$(getconf CLK_TCK)
now_ns() { date +%s%N; }

# Times a process has gone to sleep and been woken again: the voluntary
# context switches of its main thread, where its timers run.
wakeups() {
  awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$1/status"
}

# The CPU that running processes use over the same given seconds, each in % of
# one core, into the array shares, and their wake-ups a second into wakes. Measured side by side, so that the machine's
# moods (a virtual machine's cost of a wake-up varies from minute to minute)
# weigh on every program alike. Waited for in the background, so that an
# interrupt is taken at once; run in this shell, not in $(...), so that what
# it starts is listed.
shares=()
cpu_shares() {
  local seconds=$1 t0 t1 nap p
  shift
  local c0=() c1=() w0=() w1=()
  t0=$(now_ns)
  for p in "$@"; do c0+=("$(cpu_ticks "$p")") w0+=("$(wakeups "$p")"); done
  sleep "$seconds" &
  nap=$!
  pids+=("$nap")
  wait "$nap"
  stop "$nap"
  t1=$(now_ns)
  for p in "$@"; do
    c1+=("$(cpu_ticks "$p")") || die "the process $p ended while it was measured"
    w1+=("$(wakeups "$p")")
  done
  shares=() wakes=()
  for p in "${!c0[@]}"; do
    shares+=("$(awk -v c=$((c1[p] - c0[p])) -v hz="$hz" -v ns=$((t1 - t0)) \
      'BEGIN { printf "%.3f", c / hz / (ns / 1e9) * 100 }')")
    wakes+=("$(awk -v w=$((w1[p] - w0[p])) -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", w / (ns / 1e9) }')")
  done
}

# A scratch working folder as the demo's: its configuration, so that no
# first-start box appears, and a simulator at 9600 bit/s on ttyR74 in it.
start_demo_sim() {
  mkdir -p "$1"
  cp "$config" "$1/ZORVAcfg.txt"
  start_sim "$1/ttyR74" --baud 9600 --store "$1/received" --log "$1/r74sim.log" ||
    die "see $1/r74sim.log"
}

# --- Idle CPU ---------------------------------------------------------------

say "idle CPU and wake-ups of ZORVA connected to the simulator and of the bare"
say "window with 100, 200, 500 and 5000 ms timers, side by side, ${idle} s"
dir=$scratch/idle-zorva
start_demo_sim "$dir"
log=$dir/r74sim.log
env -C "$dir" ZORVA_COM1="$dir/ttyR74" "$zorva" > "$dir/zorva.out" 2>&1 &
zpid=$!
pids+=("$zpid")
# The floor: ZORVA's own timers that never sleep (the receive poll, the
# no-connection indicator, the sequencer tick, the keep-alive poll) in a
# window with the same kinds of widgets.
"$bare" --widgets --timers 100,200,500,5000 > /dev/null 2>&1 &
bpid=$!
pids+=("$bpid")
# Connected once the simulator has answered a poll; the first goes out 5 s
# after start, and a second more lets ZORVA take the answer and say so.
t0=$(now_ns)
until grep -q -- '-> ACK' "$log"; do
  (($(now_ns) - t0 < 10000000000)) || die "ZORVA did not connect within 10 s; see $log"
  kill -0 "$zpid" 2> /dev/null || die "ZORVA ended: $(cat "$dir/zorva.out")"
  sleep 0.05
done
connect_s=$(awk -v ns=$(($(now_ns) - t0)) 'BEGIN { printf "%.1f", ns / 1e9 }')
sleep 1
polls0=$(grep -c -- '-> ACK' "$log")
cpu_shares "$idle" "$zpid" "$bpid"
zorva_idle=${shares[0]} bare_idle=${shares[1]}
zorva_wakes=${wakes[0]} bare_wakes=${wakes[1]}
polls=$(($(grep -c -- '-> ACK' "$log") - polls0))
stop "$bpid"
stop "$zpid"
stop_sim

# --- Start-up time and memory -------------------------------------------------

say "start-up and memory, 1 warm-up + $runs runs of each program"
start_demo_sim "$scratch/start"
start_line=$scratch/start/ttyR74
z_ms=() z_kb=() t_ms=() t_kb=()
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<< "$2"; }
for r in $(seq 0 "$runs"); do
  dir=$scratch/start/run$r
  mkdir "$dir"
  cp "$config" "$dir/ZORVAcfg.txt"
  z=$(env -C "$dir" ZORVA_COM1="$start_line" "$watch" -- "$zorva" 2> "$dir/zorva.err") ||
    die "ZORVA's start-up could not be timed: $(cat "$dir/zorva.err")"
  t=$("$watch" -- "$bare" --timers 500 --text 2> "$dir/text.err") ||
    die "the bare program's start-up with text could not be timed: $(cat "$dir/text.err")"
  [[ $z == *"title= ZORVA"* ]] || die "ZORVA's first window was not its main window: $z"
  ((r == 0)) && continue
  z_ms+=("$(field startup_ms "$z")")
  z_kb+=("$(field rss_kb "$z")")
  t_ms+=("$(field startup_ms "$t")")
  t_kb+=("$(field rss_kb "$t")")
done
stop_sim
z_start=$(median "${z_ms[@]}") z_rss=$(median "${z_kb[@]}")
t_start=$(median "${t_ms[@]}") t_rss=$(median "${t_kb[@]}")

# --- The core, in virtual time ------------------------------------------------

say "receive path and transfers in virtual time"
"$core" > "$scratch/core.txt" || die "zorva-bench-core failed"
# core_value KIND BAUD KEY: one value of the core's output.
core_value() {
  awk -v kind="$1" -v baud="$2" -v key="$3" '
    $1 == kind && (baud == "" || index($0, " baud=" baud " ")) {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] }
    }' "$scratch/core.txt"
}

# --- The table ------------------------------------------------------------------

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

start_ratio=$(ratio "$z_start" "$t_start")
rss_ratio=$(ratio "$z_rss" "$t_rss")
cpu_above=$(awk -v z="$zorva_idle" -v b="$bare_idle" 'BEGIN { printf "%+.3f", z - b }')
wakes_above=$(awk -v z="$zorva_wakes" -v b="$bare_wakes" 'BEGIN { printf "%+.1f", z - b }')
rx=$(core_value receive "" mb_per_s)
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2> /dev/null | sed 's/[+-].*//' || true)
commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo "?")
dirty=
if git -C "$root" status --porcelain --untracked-files=no 2> /dev/null | grep -q .; then
  dirty=", with local changes"
fi

echo "## ZORVA benchmark"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(nproc) cores," \
  "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Code: commit $commit$dirty; Qt ${qt:-?}, Release builds"
echo "- Idle CPU and wake-ups over the same $idle s for both programs (from /proc/PID/stat, ${hz} ticks/s, and" \
  "/proc/PID/status); start-up and memory: medians of $runs runs after one warm-up"
echo
echo "| Figure | Measured | Goal | Result |"
echo "|---|---|---|---|"
echo "| Idle CPU, connected to the simulator at 9600 bit/s (connected after ${connect_s} s; polls answered while measured: $polls): ZORVA ${zorva_idle} %, bare window with 100, 200, 500 and 5000 ms timers ${bare_idle} % of a core | ${cpu_above} points | ≤ +0.05 | $(verdict "$cpu_above" "<=" 0.05) |"
echo "| Wake-ups a second, same minute: ZORVA ${zorva_wakes}, bare window ${bare_wakes} | ${wakes_above} | ≤ +1 | $(verdict "$wakes_above" "<=" 1) |"
echo "| Start-up to the visible main window: ZORVA ${z_start} ms, bare window with a menu bar and a line of text ${t_start} ms | ${start_ratio}x | ≤ 1.25x | $(verdict "$start_ratio" "<=" 1.25) |"
echo "| Resident memory once shown (+0.5 s): ZORVA $(mb "$z_rss") MB, the same bare window $(mb "$t_rss") MB | ${rss_ratio}x | ≤ 1.15x | $(verdict "$rss_ratio" "<=" 1.15) |"
echo "| Receive path: poll and decoder on full 21800-byte data frames (CPU time) | ${rx} MB/s | ≥ 50 MB/s | $(verdict "$rx" ">=" 50) |"
for baud in 9600 19200 115200; do
  gap=$(core_value download "$baud" gap_pct)
  abs_gap=${gap#-}
  echo "| Download at $baud bit/s: 21799-byte program frame on the line | $(core_value download "$baud" line_s) s, physical $(core_value download "$baud" physical_s) s, gap ${gap} % | ≤ 0.5 % | $(verdict "$abs_gap" "<=" 0.5) |"
  echo "| Download at $baud bit/s: click to \"Data successfully transfered.\" | $(core_value download "$baud" click_s) s | — | — |"
  echo "| Upload at $baud bit/s: 21800-byte data frame on the line (±1 ms) | $(core_value upload "$baud" line_s) s, physical $(core_value upload "$baud" physical_s) s | — | — |"
  echo "| Upload at $baud bit/s: click to the Save button | $(core_value upload "$baud" click_s) s | — | — |"
done
took=$(($(date +%s) - began))
echo
echo "Run time: $((took / 60)) min $((took % 60)) s"
