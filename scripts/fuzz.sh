#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
cd "$top"
"$top/scripts/configure.sh" fuzz
cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
corpus_root="$top/build/fuzz/corpus"
shopt -s nullglob
count=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$corpus_root/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus_root/$name" "${seeds[@]}" 2>"$corpus_root/$name.log" || {
      tail -n 40 "$corpus_root/$name.log"; exit 1; }
  count=$((count + 1))
done
echo "fuzz targets run: $count"
