#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then runs each fuzz target
# briefly. Usage: scripts/test.sh [preset]   (default, asan or tsan; default: default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
jobs=$(nproc)

"$top/scripts/install-packages.sh"
cd "$top"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$jobs" --timeout 300

if [ "$preset" = default ] && [ "${SUITE_SKIP_FUZZ:-0}" != 1 ]; then
  "$top/scripts/fuzz.sh" "${SUITE_FUZZ_SECONDS:-10}"
fi
