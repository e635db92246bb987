#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages (and npm for the
# browser tests). Only what is missing is installed.
set -euo pipefail
want=(cmake g++ make libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev python3 nlohmann-json3-dev clang libclang-rt-14-dev)
# The man page (scdoc, checked with man-db) and the Debian package (dpkg-dev).
want+=(scdoc man-db dpkg-dev)
browser=0
for a in "$@"; do
  case $a in
    --browser) browser=1 ;;
    --package) want+=(lintian) ;;  # CI's check of the package
  esac
done
if ((browser)); then
  # Firefox ESR runs the smoke path of the browser tests through its own WebDriver BiDi.
  want+=(chromium firefox-esr nodejs)
  # A nodejs build that bundles npm conflicts with the separate npm package.
  command -v npm >/dev/null 2>&1 || want+=(npm)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
if ((browser)) && [[ -f tests/browser/package.json && ! -d tests/browser/node_modules ]]; then
  (cd tests/browser && npm install --no-audit --no-fund --silent)
fi
