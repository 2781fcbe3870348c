#!/usr/bin/env bash
# Builds the game and runs it. Until the window exists the game runs headless: the autopilot
# plays one whole delivery from a fresh install and prints what a player would see and do.
# Extra arguments go to truckgame instead (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRUCKGAME_TESTS=OFF >/dev/null
cmake --build build-release --target truckgame
if [ $# -gt 0 ]; then
  exec build-release/truckgame "$@"
fi
exec build-release/truckgame --autoplay
