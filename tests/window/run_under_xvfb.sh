#!/bin/sh
# Runs a window test program on a virtual X server with Mesa's software renderer, so the
# pictures are the same on every machine. Exits 77 (skipped) when the server is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (apt-get install xvfb xauth libgl1-mesa-dri), so no window can open"
  exit 77
fi
export LIBGL_ALWAYS_SOFTWARE=1
# The GL driver is loaded and unloaded by the GL library, so the leak checker cannot tell its
# blocks (kept until exit on purpose) from ours; the same code runs leak-checked headless in
# every other test. Address and undefined-behaviour checks stay on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
