#!/usr/bin/env bash
# Installs what is missing, builds, and starts the backup program Stowbox and the playback
# program Rewindra logged in to a simulated recorder, in a private network namespace, so nothing
# reaches this machine's network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
cd "$top"
# Only what the session runs: the backup and playback programs (with the library they load) and
# the simulated recorder.
session_targets=(Stowbox Rewindra sim_recorder_main)
"$top/scripts/configure.sh" default
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${session_targets[@]}"
exec "$top/testing/harness/run-in-netns.sh" "$top/scripts/stowbox-session.sh" "$top/build/default" "$@"
