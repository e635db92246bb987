#!/usr/bin/env bash
# Builds quorvane and runs it against the built-in simulated panel.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvane
if [[ -f tools/sim_panel.py ]]; then
  exec /usr/bin/python3 tools/demo.py "$@"
fi
exec ./build/quorvane "$@"
