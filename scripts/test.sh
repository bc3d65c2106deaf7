#!/usr/bin/env bash
# Installs what is missing, builds everything, runs each fuzz target briefly, then runs every
# test. Usage: scripts/test.sh [preset]   (default, asan or tsan; default: default)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
jobs=$(nproc)

"$top/scripts/install-packages.sh"
cd "$top"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

if [ "$preset" = default ] && [ "${SUITE_SKIP_FUZZ:-0}" != 1 ]; then
  "$top/scripts/fuzz.sh" "${SUITE_FUZZ_SECONDS:-10}"
fi

export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$jobs" --timeout 300
