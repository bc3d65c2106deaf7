#!/usr/bin/env bash
# Installs what is missing, builds, and starts the browser control vantor in its host program
# against a simulated recorder, in a private network namespace, so nothing reaches this
# machine's network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
cd "$top"
# Only what the session runs: the control's library, its host and the simulated recorder.
session_targets=(vantor vantor_host sim_recorder_main)
"$top/scripts/configure.sh" default
cmake --build --preset default -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${session_targets[@]}"
exec "$top/testing/harness/run-in-netns.sh" "$top/scripts/vantor-session.sh" "$top/build/default" "$@"
