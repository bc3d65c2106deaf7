#!/usr/bin/env bash
# Runs a program as a start without HOME finds the machine: in a private mount namespace where
# the user's home folder of the password database is HOME_STANDIN and /tmp is TMP_STANDIN, with
# HOME, TMPDIR, the XDG folder variables (XDG_RUNTIME_DIR too) and the suite's folder variables
# unset. What the program writes into either shows in the stand-ins; nothing outside the
# namespace sees the mounts. The source tree this script lies in and the program's build tree
# stay reachable wherever they lie (a checkout under /tmp or the home is mounted back over the
# stand-in; the folders made for that in a stand-in go again when the program ends).
# Usage: run-without-home.sh HOME_STANDIN TMP_STANDIN PROGRAM ARGS...
# Exits 77 where namespaces are refused.
set -u
if [ "${SUITE_WITHOUT_HOME:-}" = "" ]; then
  . "$(dirname "$0")/mount-namespace.sh"
  SUITE_WITHOUT_HOME=1 exec "${ns[@]}" "$0" "$@"
fi
home_standin=$1
tmp_standin=$2
shift 2
mount --make-rprivate / 2>/dev/null
home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ ! -d "$home" ]; then
  echo "SKIPPED: the password database names no home folder for $(id -u)"
  exit 77
fi

# The trees to keep: this script's checkout, and the build tree of the program (the folder that
# holds its CMakeCache.txt, else the program's own folder), which holds the libraries it loads.
source_tree=$(cd "$(dirname "$0")/../.." && pwd -P) || exit 1
program=$(command -v "$1") || { echo "run-without-home: no program $1"; exit 127; }
program=$(readlink -f "$program")
build_tree=$(dirname "$program")
while [ "$build_tree" != / ] && [ ! -e "$build_tree/CMakeCache.txt" ]; do
  build_tree=$(dirname "$build_tree")
done
[ "$build_tree" != / ] || build_tree=$(dirname "$program")
keep=("$source_tree" "$build_tree")
# Each is held open, so it can be mounted back once the stand-ins hide its path.
exec 3<"$source_tree" 4<"$build_tree" || exit 1
identity=()
for tree in "${keep[@]}"; do identity+=("$(stat -L -c %d:%i "$tree")"); done

# The home first: the stand-ins may lie below /tmp.
mount --bind "$home_standin" "$home" || exit 1
mount --bind "$tmp_standin" /tmp || exit 1

mounted=()  # trees mounted back
made=()     # for each, the first folder made for it in a stand-in (empty: none)
for i in "${!keep[@]}"; do
  tree=${keep[$i]}
  [ "$(stat -L -c %d:%i "$tree" 2>/dev/null)" = "${identity[$i]}" ] && continue
  first=
  if [ ! -e "$tree" ]; then
    first=$tree
    while [ ! -e "$(dirname "$first")" ]; do first=$(dirname "$first"); done
  fi
  mkdir -p "$tree" || exit 1
  # The held descriptor names the tree itself, not the path the stand-in now hides.
  mount --no-canonicalize --bind "/proc/self/fd/$((3 + i))" "$tree" || exit 1
  mounted+=("$tree")
  made+=("$first")
done
exec 3<&- 4<&-

unset SUITE_WITHOUT_HOME HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR SUITE_COM_REGISTRY \
  SUITE_PROGRAM_FOLDER SUITE_TOOLKIT_RUNTIME_DIR TMPDIR
if [ ${#mounted[@]} -eq 0 ]; then
  exec "$@"
fi
"$@"
code=$?
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
  umount "${mounted[$i]}" || continue
  # Only the empty folders made above go: rmdir never takes anything of the tree.
  folder=${mounted[$i]}
  while [ -n "${made[$i]}" ] && rmdir "$folder" 2>/dev/null && [ "$folder" != "${made[$i]}" ]; do
    folder=$(dirname "$folder")
  done
done
exit "$code"
