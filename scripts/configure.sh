#!/usr/bin/env bash
# Configures a CMake preset's build folder for the run and test commands. The first time, when
# CMake checks the compilers and looks up every package (about a minute), its progress is shown;
# later configures take a second or two and say nothing unless something is wrong.
#   configure.sh PRESET
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=$1
cd "$top"
if [ -e "build/$preset/CMakeCache.txt" ]; then
  cmake --preset "$preset" >/dev/null
else
  echo "configuring build/$preset (the first time takes about a minute)"
  cmake --preset "$preset"
fi
