#!/bin/sh
# Runs a window test program on a virtual X server with Mesa's software renderer, so the
# pictures are the same on every machine. Exits 77 (skipped) when the server is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (apt-get install xvfb xauth libgl1-mesa-dri), so no window can open"
  exit 77
fi
here=$(dirname "$0")
export LIBGL_ALWAYS_SOFTWARE=1
# The GL driver and the X libraries keep allocations until exit on purpose.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp"
exec xvfb-run -a -s "-screen 0 1280x720x24" "$@"
