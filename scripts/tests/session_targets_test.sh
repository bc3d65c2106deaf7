#!/usr/bin/env bash
# The run command's build makes what the session runs and nothing of the tests or benchmarks:
# every command the build of its target list would run is listed by ninja and checked.
#
#   session_targets_test.sh RUN_SCRIPT BUILD_DIR NINJA
set -euo pipefail
script=$1
build=$2
ninja=$3

line=$(grep -E '^session_targets=\(' "$script") || {
  echo "FAIL: $script names no session_targets"
  exit 1
}
eval "$line"
commands=$("$ninja" -C "$build" -t commands "${session_targets[@]}")

status=0
for program in center/Center center/playback/Rewindra center/playback/Stowbox testing/sim/device/sim-device \
  testing/sim/recorder/sim-recorder testing/sim/decoder/sim-decoder testing/tools/make-device-file \
  center/logo.bmp p2p/libcrnat.so; do
  if ! grep -q -- "$program" <<<"$commands"; then
    echo "FAIL: the session's build does not make $program"
    status=1
  fi
done
if grep -E -- '/tests/[^ ]*\.cpp|/bench/|/fuzz/|libgtest|libgmock|libbenchmark|suite_test_main' \
  <<<"$commands"; then
  echo "FAIL: the session's build compiles or links test or benchmark code (lines above)"
  status=1
fi
exit $status
