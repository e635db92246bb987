#!/usr/bin/env bash
# Builds quorvane and runs every test (unit, end-to-end against the simulated panel, browser).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh --browser
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
