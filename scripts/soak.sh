#!/usr/bin/env bash
# Soak run: N back-to-back cycles (default 5) of upload, save and download
# between ZORVA and the R74 simulator at its highest speed, with the
# simulator's faults mixed in. Prints the mismatches (must be 0), the memory
# (VmRSS) and open files after warm-up and at the end, and the slowest cycle;
# every cycle's time and memory go to build/soak.log. Exits non-zero when a
# file differs, a cycle does not finish, memory grows by 1 MB or more after
# warm-up, or files are left open. Memory is judged only when the warm-up
# (half the run, at most once round the faults) has met every fault, from 16
# cycles on; a shorter run says that it was not judged.
#
#   scripts/soak.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-5}
# A short run changes the fault every cycle; a long one keeps each for a
# while, going round the whole list several times.
segment=$(( cycles < 80 ? 1 : cycles / 40 ))

bash scripts/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=ON > /dev/null
cmake --build build -j 2 --target zorva-soak zorva-r74sim > /dev/null

log=build/soak.log
echo "soak: $cycles cycles, a new fault every $segment cycle(s); log: $log"
status=0
QT_QPA_PLATFORM=offscreen stdbuf -oL build/tests/zorva-soak --cycles "$cycles" \
  --segment "$segment" > "$log" 2>&1 || status=$?
grep -E 'soak:|FAIL|Loc:' "$log" | sed 's/^QINFO  : QtSoak::soak() //'
exit $status
