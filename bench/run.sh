#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs the micro-benchmarks, then the HTTP,
# idle and firmware benchmark and the status query during connects against the simulated panel.
# Not part of the test run.
#   bench/run.sh [extra Google Benchmark flags]      (e.g. --benchmark_filter=cfg)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVANE_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCH=ON -DQUORVANE_TESTS=OFF \
  -DQUORVANE_SANITIZE= >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvane quorvane_bench min_server seq_client
"$build/bench/quorvane_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 "$@"
/usr/bin/python3 bench/http_bench.py --bin "$build/quorvane" --min-server "$build/bench/min_server" \
  --client "$build/bench/seq_client" \
  --seconds "${HTTP_SECONDS:-20}" --idle "${IDLE_SECONDS:-60}" --soak "${SOAK_SECONDS:-600}"
/usr/bin/python3 bench/connect_bench.py --bin "$build/quorvane"
