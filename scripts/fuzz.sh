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
# Targets run side by side on half the cores (each is one process, bounded in memory).
parallel=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
fuzz_one() {
  local target=$1 name seeds=()
  name=$(basename "$target")
  mkdir -p "$corpus_root/$name"
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus_root/$name" "${seeds[@]}" 2>"$corpus_root/$name.log" || {
      echo "fuzz target $name failed:"
      tail -n 40 "$corpus_root/$name.log"
      return 1
    }
}
shopt -s nullglob
count=0
running=0
failed=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
  count=$((count + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" = 0 ] || exit 1
echo "fuzz targets run: $count, ${seconds}s each, $parallel at a time"
