#!/usr/bin/env bash
# Builds and runs every test, in up to three builds:
#   build-test  everything with AddressSanitizer and UndefinedBehaviorSanitizer (g++): the unit
#               tests, the scenario scripts, the include-direction and install checks;
#   build-tsan  the thread tests (tests/<folder>/test_*_threads.cpp) and the libraries they link,
#               with ThreadSanitizer; skipped while there are none;
#   build-fuzz  where clang and libFuzzer are installed: every library and the binary built with
#               clang, the benchmarks (so they cannot rot), and the fuzz harnesses fuzz/<name>.cpp,
#               each run over its seed corpus fuzz/corpus/<name>/ and then fuzzing for a few
#               seconds (FUZZ_SECONDS in all, default 60). Without clang the benchmarks are built
#               in build-test instead.
# Every build and test run prints the CPU time it took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

# Runs a command and prints its wall-clock and CPU time (children included).
timed() {
  local what=$1
  shift
  local TIMEFORMAT="time: $what: %R s wall, %U s user, %S s sys"
  time "$@"
}

# clang with libFuzzer's runtime (Debian's libclang-rt-14-dev) can link a harness.
have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir ok=1
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$dir/probe.cpp"
  if clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1; then ok=0; fi
  rm -rf "$dir"
  return $ok
}

fuzz=OFF
if have_fuzzer; then fuzz=ON; fi
bench_in_asan=ON
if [ "$fuzz" = ON ]; then bench_in_asan=OFF; fi

# Every build here is for checking, not for speed: -O1 with line tables only, the test programs,
# benchmarks and command line at -O0 (together about half the CPU time of -O2 -g).
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DTRUCKGAME_QUICK_COMPILE_OPTIONS=-O0)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build-test "${common[@]}" -DTRUCKGAME_SANITIZE=ON -DTRUCKGAME_BENCH="$bench_in_asan" >/dev/null
timed "build-test (g++, ASan+UBSan)" cmake --build build-test
timed "tests (ASan+UBSan)" ctest --test-dir build-test --output-on-failure -j "$(nproc)"

shopt -s nullglob
thread_tests=(tests/*/test_*_threads.cpp)
shopt -u nullglob
if [ ${#thread_tests[@]} -gt 0 ]; then
  cmake -S . -B build-tsan "${common[@]}" -DTRUCKGAME_TSAN=ON >/dev/null
  timed "build-tsan (g++, TSan, ${#thread_tests[@]} thread test files)" cmake --build build-tsan --target thread_tests
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    timed "thread tests (TSan)" ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"
else
  echo "No thread tests (tests/<folder>/test_*_threads.cpp): the ThreadSanitizer build is skipped."
fi

if [ "$fuzz" = OFF ]; then
  echo "clang with libFuzzer is not installed: the clang build and the fuzz runs are skipped."
  exit 0
fi
CXX=clang++ cmake -S . -B build-fuzz "${common[@]}" -DTRUCKGAME_FUZZ=ON -DTRUCKGAME_TESTS=OFF \
  -DTRUCKGAME_BENCH=ON >/dev/null
timed "build-fuzz (clang, libFuzzer+ASan+UBSan, with the benchmarks)" cmake --build build-fuzz

shopt -s nullglob
harnesses=(fuzz/*.cpp)
shopt -u nullglob
budget=${FUZZ_SECONDS:-60}
per=$((budget / (${#harnesses[@]} > 0 ? ${#harnesses[@]} : 1)))
[ "$per" -gt 20 ] && per=20
[ "$per" -lt 5 ] && per=5
for source in "${harnesses[@]}"; do
  name=$(basename "$source" .cpp)
  harness=build-fuzz/fuzz/fuzz_$name
  seeds=fuzz/corpus/$name
  work=build-fuzz/corpus/$name
  log=build-fuzz/fuzz_$name.log
  mkdir -p "$work" build-fuzz/artifacts
  [ -d "$seeds" ] || seeds=
  # A hang is what the per-input timeout is for; it is generous so that a machine busy with other
  # builds does not pass a slow input off as one.
  if ! timed "fuzz_$name: seed corpus, then ${per} s of fuzzing" bash -c '
      set -e
      [ -z "$3" ] || "$1" -runs=0 "$3"
      "$1" -max_total_time="$4" -timeout=30 -print_final_stats=1 -artifact_prefix="$5" "$2" $3' _ \
      "$harness" "$work" "$seeds" "$per" "build-fuzz/artifacts/$name-" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$name failed: the input that made it fail is in build-fuzz/artifacts/ (see $log)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units" "$log" | sed "s/^/fuzz_$name: /"
done
