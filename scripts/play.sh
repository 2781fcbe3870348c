#!/usr/bin/env bash
# Builds the game and opens its window. Without a display it falls back to the headless
# autopilot, which plays one whole delivery from a fresh install and prints what a player would
# see and do.
# Extra arguments go to truckgame instead (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRUCKGAME_TESTS=OFF >/dev/null
cmake --build build-release --target truckgame
if [ $# -gt 0 ]; then
  exec build-release/truckgame "$@"
fi
# The window at the main menu; where it cannot open (no display) the game plays itself headless.
status=0
build-release/truckgame || status=$?
if [ "$status" -eq 3 ]; then
  echo "play.sh: no window could open here (see the line above), so the autopilot plays a delivery headless instead"
  exec build-release/truckgame --autoplay
fi
exit "$status"
