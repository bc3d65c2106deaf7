#!/usr/bin/env bash
# Runs a program in a private mount namespace with a small tmpfs mounted on a fresh folder,
# named to the program in SUITE_SMALL_DISK: writes there run out of room after SIZE bytes, as on
# a full disk, and nothing outside the namespace sees the mount.
# Usage: run-with-small-disk.sh SIZE PROGRAM ARGS...   Exits 77 where namespaces are refused.
set -u
size=$1
shift
if [ "${SUITE_SMALL_DISK:-}" = "" ]; then
  . "$(dirname "$0")/mount-namespace.sh"
  folder=$(mktemp -d /tmp/small-disk-XXXXXX) || exit 1
  SUITE_SMALL_DISK=$folder "${ns[@]}" "$0" "$size" "$@"
  status=$?
  rmdir "$folder" 2>/dev/null
  exit $status
fi
mount --make-rprivate / 2>/dev/null
mount -t tmpfs -o "size=$size" tmpfs "$SUITE_SMALL_DISK" || { echo "SKIPPED: no tmpfs"; exit 77; }
exec "$@"
