#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test:
# the unit tests and the scenario scripts. The benchmarks are built too, so they cannot rot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRUCKGAME_SANITIZE=ON \
  -DTRUCKGAME_BENCH=ON >/dev/null
cmake --build build-test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j "$(nproc)"

# The fuzz harnesses, briefly, where clang is present: each over its seed corpus and then for ten
# seconds (what it finds goes to a scratch directory, not into the repository).
if command -v clang++ >/dev/null; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRUCKGAME_TESTS=OFF -DTRUCKGAME_FUZZ=ON >/dev/null
  for source in fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    cmake --build build-fuzz --target "fuzz_$name"
    scratch=$(mktemp -d)
    if ! build-fuzz/fuzz/"fuzz_$name" -max_total_time=10 -timeout=10 -rss_limit_mb=2048 "$scratch" \
      "fuzz/corpus/$name" >"build-fuzz/fuzz_$name.log" 2>&1; then
      tail -n 60 "build-fuzz/fuzz_$name.log"
      rm -rf "$scratch"
      exit 1
    fi
    rm -rf "$scratch"
    grep -E '^Done [0-9]+ runs' "build-fuzz/fuzz_$name.log" | sed "s/^/fuzz_$name: /"
  done
fi
