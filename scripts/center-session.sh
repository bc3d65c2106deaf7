#!/usr/bin/env bash
# Runs inside the private namespace: starts what the suite has of Center and its simulated peers.
set -euo pipefail
build=$1
echo "Center is not built yet: this checkout has the platform layers and their tests only."
echo "Run scripts/test.sh to build and test what exists."
