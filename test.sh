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
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=OFF -DZORVA_SANITIZE=ON "$werror"
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
