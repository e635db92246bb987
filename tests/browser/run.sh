#!/usr/bin/env bash
# Browser tests: the web interface in headless Chromium (and a smoke path in Firefox ESR) against
# the bridge and the simulated panel.
# Usage: bash tests/browser/run.sh <path-of-quorvane-binary>   (from anywhere; runs from the repo root)
set -euo pipefail
BIN=$(realpath "${1:-build/quorvane}")
cd "$(dirname "$0")/../.."
if ! command -v chromium >/dev/null 2>&1 || ! command -v firefox-esr >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1 || [[ ! -d tests/browser/node_modules ]]; then
  bash scripts/deps.sh --browser
fi
# The simulated panel's pseudo-terminal is listed by the bridge only under a /dev/*USB* name.
if [[ ! -w /dev ]]; then
  echo "browser tests need to create a link in /dev (run as root)" >&2
  exit 1
fi
# Links left by an earlier run that was killed.
for l in /dev/ttyUSBq[vwx]*; do
  [[ -L "$l" ]] || continue
  pid=${l#/dev/ttyUSBq?}
  [[ -d /proc/$pid ]] || rm -f "$l"
done
mkdir -p tests/browser/artifacts
# One file after the other: each runs its own bridge, panel and browser, and timing tests share the machine.
# The Firefox client speaks WebDriver BiDi over node's own WebSocket (behind a flag in node 20).
export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--experimental-websocket"
QUORVANE_BIN="$BIN" exec node --test --test-concurrency=1 tests/browser/*.test.mjs
