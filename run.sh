#!/usr/bin/env bash
# Builds ZORVA and starts it in demo-run/, so that its configuration file and
# saved programs stay out of the checkout. Needs a desktop (or Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF
cmake --build build-release -j "$(nproc)" --target zorva

mkdir -p demo-run
cd demo-run
exec ../build-release/src/zorva "$@"
