#!/usr/bin/env bash
# Builds quorvane and runs every test (unit, end-to-end against the simulated panel, browser),
# then the unit tests again built with AddressSanitizer+UBSan (in $BUILD-asan; ASAN_BUILD= skips).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh --browser
BUILD=${BUILD:-build}
# The benchmarks are built too, so a change that breaks them shows here rather than at the next
# measurement.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BENCH=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}

ASAN_BUILD=${ASAN_BUILD-$BUILD-asan}
if [[ -n $ASAN_BUILD ]]; then
  # A sanitizer report fails the test that produced it.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  cmake -S . -B "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=address ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$ASAN_BUILD" -j"$(nproc)"
  ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$(nproc)" -L unit
fi
