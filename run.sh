#!/usr/bin/env bash
# Builds ZORVA and the R74 simulator, then runs a live demo: the simulator on a
# virtual serial line and ZORVA connected to it. Everything happens in
# demo-run/, so the configuration file and saved programs stay out of the
# checkout. Closing ZORVA stops the simulator. Needs a desktop (or Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh demo
source scripts/lib-sim.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF
cmake --build build-release -j "$(nproc)" --target zorva zorva-r74sim

mkdir -p demo-run
for f in ZORVAcfg.txt sample.R74; do
  [[ -e "demo-run/$f" ]] || cp "demo/$f" "demo-run/$f"
done
cd demo-run

line="$PWD/ttyR74"
simulator=$PWD/../build-release/tools/zorva-r74sim
trap stop_sim EXIT
start_sim "$line" --baud 9600 --store received --log r74sim.log ||
  { echo "see demo-run/r74sim.log" >&2; exit 1; }

ZORVA_COM1="$line" ../build-release/src/zorva "$@"
