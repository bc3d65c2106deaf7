#!/usr/bin/env bash
# Installs what is missing, builds, and starts Center against a simulated camera and recorder in a
# private network namespace, so nothing reaches this machine's network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
cd "$top"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec "$top/testing/harness/run-in-netns.sh" "$top/scripts/center-session.sh" "$top/build/default"
