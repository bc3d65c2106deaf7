#!/usr/bin/env bash
# Installs what is missing, builds, and starts Center against a simulated camera and recorder in a
# private network namespace, so nothing reaches this machine's network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
cd "$top"
# Only what the session runs: Center with its logo and P2P library, the playback and backup
# programs, the simulated device, recorder and decoder and the device-file tool; the tests and
# benchmarks are scripts/test.sh's business.
session_targets=(Center center_logo crnat Rewindra Stowbox sim_device_main sim_recorder_main sim_decoder_main make_device_file)
"$top/scripts/configure.sh" default
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${session_targets[@]}"
exec "$top/testing/harness/run-in-netns.sh" "$top/scripts/center-session.sh" "$top/build/default" "$@"
