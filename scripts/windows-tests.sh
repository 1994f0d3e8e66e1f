#!/usr/bin/env bash
# Builds the core and its tests for 64-bit Windows with Debian's MinGW-w64 and
# runs them under wine: headless, in a wine prefix of its own that is thrown
# away afterwards. The Qt shell is not built: Debian has no Qt for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh windows

build="build-windows"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DZORVA_GUI=OFF -DZORVA_GTEST_SOURCE=/usr/src/googletest \
    -DZORVA_WERROR="${ZORVA_WERROR:-OFF}" > /dev/null
cmake --build "$build" -j 2

wine=$(sed -n 's/^ZORVA_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
[[ -x "$wine" ]] || { echo "windows-tests.sh: wine not found (Debian: wine64)" >&2; exit 1; }
prefix=$(mktemp -d)
# No display, no debug channels, no offer to install Mono or Gecko.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset WAYLAND_DISPLAY
cleanup() {
    "$(dirname "$wine")/wineserver${wine##*wine}" -k 2> /dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT

started=$SECONDS
"$wine" wineboot --init > /dev/null 2>&1
echo "wine prefix ready in $((SECONDS - started)) s"
# gtest's own report, skips and their reasons included, then ctest's verdict.
ctest --test-dir "$build" --output-on-failure -V | grep -v '^[0-9]*: \[ \(RUN\|      OK\) \]'
