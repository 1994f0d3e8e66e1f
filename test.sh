#!/usr/bin/env bash
# Builds ZORVA and runs every test: the core and shell tests, then the core
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh test

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# CI sets ZORVA_WERROR=ON so that a compiler warning fails the run.
werror=-DZORVA_WERROR=${ZORVA_WERROR:-OFF}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=ON "$werror"
cmake --build build -j "$jobs"

# The sanitizer build is made while the Debug tests run: their end-to-end
# suites run alone and mostly wait for the line, leaving a core idle. It
# takes one core at the lowest priority, so that those suites, which measure
# real time, still get the CPU at once when they need it.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=OFF -DZORVA_SANITIZE=ON "$werror"
asan_log=build-asan/build.log
nice -n 19 cmake --build build-asan -j 1 > "$asan_log" 2>&1 &
asan_build=$!
tests=0
ctest --test-dir build --output-on-failure -j "$jobs" || tests=$?
asan=0
wait "$asan_build" || asan=$?
cat "$asan_log"
[[ $tests -eq 0 && $asan -eq 0 ]] || exit 1

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
