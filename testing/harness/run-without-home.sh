#!/usr/bin/env bash
# Runs a program as a start without HOME finds the machine: in a private mount namespace where
# the user's home folder of the password database is HOME_STANDIN and /tmp is TMP_STANDIN, with
# HOME, the XDG folder variables and the suite's folder variables unset. What the program writes
# into either shows in the stand-ins; nothing outside the namespace sees the mounts.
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
# The home first: the stand-ins may lie below /tmp.
mount --bind "$home_standin" "$home" || exit 1
mount --bind "$tmp_standin" /tmp || exit 1
unset SUITE_WITHOUT_HOME HOME XDG_CONFIG_HOME XDG_DATA_HOME SUITE_COM_REGISTRY SUITE_PROGRAM_FOLDER
exec "$@"
