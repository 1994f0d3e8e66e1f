#!/usr/bin/env bash
# Fuzzes the link, the configuration reader, the port settings parser, the
# network port's telnet client, the vault's names, revisions and records, and
# what the fleet service's gate reads of a request, with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, each
# target for the given number of seconds (default 60), in build-fuzz/. Prints each
# target's executions per second and total runs; exits non-zero on any
# finding, whose input is left in build-fuzz/findings/.
#
#   scripts/fuzz.sh [seconds] [target...]     targets: link config settings telnet vault request
#
# The corpus each run grows is kept in build-fuzz/corpus/ and used again by the
# next run; the seeds in fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(link config settings telnet vault request)

bash scripts/setup.sh fuzz
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_GUI=OFF -DZORVA_TESTS=OFF -DZORVA_FUZZ=ON > /tmp/zorva-fuzz-cmake.$$.log \
  || { cat /tmp/zorva-fuzz-cmake.$$.log; exit 1; }
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}" > "$build/build.log" 2>&1 \
  || { cat "$build/build.log"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
command -v llvm-symbolizer-14 > /dev/null && export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-14)

# The targets' scratch folders go in one folder of this run, on a memory file
# system where there is one, removed at the end even after a finding.
scratch=$(mktemp -d /dev/shm/zorva-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZORVA_FUZZ_TMP=$scratch

# Fuzzes one target; its summary line goes to $scratch/T.summary, and a
# finding's report to $scratch/T.finding.
fuzz_one() {
  local t=$1 work="$build/corpus/$1" findings="$build/findings" log="$build/fuzz-$1.log"
  mkdir -p "$work" "$findings"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096
              -max_len=4096 -artifact_prefix="$findings/$t-")
  [[ -f fuzz/$t.dict ]] && args+=(-dict="fuzz/$t.dict")
  local status=0
  "$build/fuzz/fuzz_$t" "${args[@]}" "$work" "fuzz/corpus/$t" > "$log" 2>&1 || status=$?
  local runs rate corpus
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [[ $status -ne 0 ]]; then
    { echo "FINDING in $t (exit $status):"
      grep -E 'ERROR|SUMMARY|runtime error|link script|configuration|settings "|telnet:|vault:|request:|Test unit written' "$log" | head -20 || true
    } > "$scratch/$t.finding"
    printf '%-9s %10s runs %8s exec/s   FAILED, see %s\n' "$t" "${runs:-?}" "${rate:-?}" "$log" > "$scratch/$t.summary"
  else
    printf '%-9s %10s runs %8s exec/s   corpus %s, no findings\n' "$t" "$runs" "$rate" "$corpus" > "$scratch/$t.summary"
  fi
}

# Each target is a single process, so as many run at once as there are cores:
# each still gets its full time.
cores=$(nproc)
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= cores )); do wait -n || true; done
  echo "fuzzing $t for $seconds s (log: $build/fuzz-$t.log)"
  fuzz_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  [[ -f $scratch/$t.finding ]] && { failed=1; cat "$scratch/$t.finding"; }
done
echo "fuzz summary ($seconds s per target):"
for t in "${targets[@]}"; do sed 's/^/  /' "$scratch/$t.summary"; done
exit $failed
