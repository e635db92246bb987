#!/usr/bin/env bash
# The C and C++ sources of src/, tests/, fuzz/ and bench/ as the committed .clang-format lays them
# out. Exits 77 (skipped) when clang-format is not installed, 1 when a file is off.
#   check_format.sh [SOURCE_DIR]            (CLANG_FORMAT=... picks another binary)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null; then
  echo "$fmt not found: format not checked"
  exit 77
fi
find src tests fuzz bench -name node_modules -prune -o \
  \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 |
  xargs -0 "$fmt" --dry-run -Werror
