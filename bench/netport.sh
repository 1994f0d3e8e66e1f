#!/usr/bin/env bash
# The network port's goals, measured against ser2net on the loopback
# interface with the R74 simulator behind it (no part of the tests' verdicts):
# - a download at 9600 bit/s through ser2net at 9600,n,8,1, 9600,e,8,2 and
#   9600,n,8,2 against the line time at those bits a character (goal: at
#   most 1 % longer);
# - the time to " In connection " after the device server comes back, beside
#   the same after a local hang-up (goal: no longer; both wait for the next
#   keep-alive poll).
# Runs the end-to-end cases that take these figures from build-release/ and
# prints one markdown table. The exit status says whether they could be
# measured, not whether the goals are met.
#
#   bench/netport.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/lib-bench.sh"
bash "$root/scripts/setup.sh" test >&2

build=$root/build-release
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=ON >&2
cmake --build "$build" -j "$(nproc)" --target QtNetPorts_test QtEndToEnd_test zorva-r74sim >&2

out=$(mktemp)
trap 'rm -f "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
"$build/tests/QtNetPorts_test" downloadTakesTheLineTime deviceServerStoppedAndStartedAgain > "$out" 2>&1 ||
  { cat "$out" >&2; echo "bench/netport.sh: the network cases failed" >&2; exit 1; }
"$build/tests/QtEndToEnd_test" hangUpDuringADownloadIsToldOnceAndTheProgramReconnects >> "$out" 2>&1 ||
  { cat "$out" >&2; echo "bench/netport.sh: the local hang-up case failed" >&2; exit 1; }

# figure PATTERN FIELD: a number from the cases' own report lines.
figure() { grep -- "$1" "$out" | head -n1 | sed -n "$2"; }
net_dl=$(figure "download: connected again" 's/.*again \([0-9.]*\) s.*/\1/p')
net_ul=$(figure "upload: connected again" 's/.*again \([0-9.]*\) s.*/\1/p')
local=$(figure "after a hang-up: connected again" 's/.*again \([0-9.]*\) s.*/\1/p')
settings_rows=("9600,n,8,1" "9600,e,8,2" "9600,n,8,2")
declare -A took line
for s in "${settings_rows[@]}"; do
  took[$s]=$(figure "download through ser2net at $s:" 's/.*: \([0-9.]*\) s, line time.*/\1/p')
  line[$s]=$(figure "download through ser2net at $s:" 's/.*line time \([0-9.]*\) s.*/\1/p')
done
for v in "${took[@]}" "${line[@]}" "$net_dl" "$net_ul" "$local"; do
  [[ -n $v ]] || { cat "$out" >&2; echo "bench/netport.sh: a figure is missing" >&2; exit 1; }
done
slowest=$(awk -v a="$net_dl" -v b="$net_ul" 'BEGIN { print (a > b) ? a : b }')

echo "| Figure | Measured | Goal | Result |"
echo "|---|---|---|---|"
for s in "${settings_rows[@]}"; do
  gap=$(awk -v t="${took[$s]}" -v l="${line[$s]}" 'BEGIN { printf "%+.2f", (t / l - 1) * 100 }')
  echo "| Download at $s through ser2net (rfc2217), first byte to confirmation | ${took[$s]} s, line time ${line[$s]} s, ${gap} % | ≤ +1 % | $(verdict "$gap" "<=" 1) |"
done
# Both wait for the next keep-alive poll, so either takes up to one poll
# period (5 s) and the answer: the bound is the same for both.
echo "| Connected again after the device server came back (mid-download, mid-upload) | ${net_dl} s, ${net_ul} s | ≤ 5 s poll period + 1 s, as after a local hang-up | $(verdict "$slowest" "<=" 6) |"
echo "| For comparison: connected again after a local hang-up | ${local} s | ≤ 6 s | $(verdict "$local" "<=" 6) |"
