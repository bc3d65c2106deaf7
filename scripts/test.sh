#!/usr/bin/env bash
# Installs what is missing, builds everything, runs each fuzz target briefly, then runs every
# test. Usage: scripts/test.sh [preset] [ctest options]   (default, asan or tsan; default: default)
# With SUITE_WITHOUT_QT=1 only the tests that do not load Qt are built and run (the tsan suite
# in CI: ThreadSanitizer cannot see Qt's own synchronisation).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift $(( $# > 0 ? 1 : 0 ))
# The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set, else one per core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# One test per core: many tests count pictures of paced streams or a window's timer ticks, and
# a machine crowded beyond its cores makes them miss.
test_jobs=${SUITE_TEST_JOBS:-$(nproc)}

"$top/scripts/install-packages.sh"
cd "$top"
"$top/scripts/configure.sh" "$preset"
ctest_filter=()
if [ "${SUITE_WITHOUT_QT:-0}" = 1 ]; then
  cmake --build --preset "$preset" -j "$jobs" --target suite_tests_without_qt
  # The Qt tests left unbuilt stand in CTest as "<target>_NOT_BUILT".
  ctest_filter=(-LE qt -E '_NOT_BUILT$')
elif [ "$preset" = default ]; then
  cmake --build --preset "$preset" -j "$jobs"
else
  # The sanitizer suites build the tests and what they run, not the programs' other tools.
  cmake --build --preset "$preset" -j "$jobs" --target suite_tests
fi

if [ "$preset" = default ] && [ "${SUITE_SKIP_FUZZ:-0}" != 1 ]; then
  "$top/scripts/fuzz.sh" "${SUITE_FUZZ_SECONDS:-10}"
fi

export QT_QPA_PLATFORM=offscreen
# A test that fails is run once more and reported as failed when it fails again; CTest's output
# names every first failure.
ctest --preset "$preset" -j "$test_jobs" --timeout 300 --repeat until-pass:2 "${ctest_filter[@]}" "$@"
