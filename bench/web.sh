#!/usr/bin/env bash
# zorva-fleet's page against its goals (bench/web.py): a bounded load of 50
# browser-like clients while 10 backups run, the overview's first paint and a
# link event's way to its tile with 1000 machines, and the service's idle CPU
# with 10 pages open and with none. Everything on loopback; builds
# build-release/ itself and prints one markdown table. The exit status says
# whether the figures could be taken, not whether the goals are met. About 5
# minutes.
#
#   bench/web.sh [--machines N] [--idle-seconds N] [--runs N] [--clients N]
#                [--backups N] [--reads N] [--only load,paint,idle]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench web >&2
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-release -j 2 --target zorva-fleet zorva-r74sim zorva-vault > /dev/null
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git rev-parse --short HEAD); Release build; $(chromium --version 2> /dev/null | head -1)"
echo
# The service as its unit runs it: on Qt's own event loop.
QT_NO_GLIB=1 /usr/bin/python3 bench/web.py build-release "$@"
