#!/usr/bin/env bash
# Bounded fuzzing run: builds the libFuzzer targets with clang (ASan + UBSan) in their own
# build directory and runs each for the given seconds on a copy of its seed corpus, after
# replaying the kept regression inputs. Exits non-zero on any finding.
#   fuzz/run.sh [seconds-per-target]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${QUORVANE_FUZZ_BUILD:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_SANITIZE= \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets
exec fuzz/run_targets.sh "$build/fuzz" "$seconds"
