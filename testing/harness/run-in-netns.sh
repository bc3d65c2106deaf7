#!/usr/bin/env bash
# Runs a test program inside a private network namespace: only 'lo' exists, it is up, and
# multicast is routed onto it, so discovery and multicast tests cannot reach any real network.
# Exits 77 (skipped) where the machine refuses a new namespace.
set -u
if [ "${SUITE_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    ns=(unshare --net)
  else
    ns=(unshare --net --map-root-user)
  fi
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "SKIPPED: this machine refuses a private network namespace (unshare --net)"
    exit 77
  fi
  SUITE_IN_NETNS=1 exec "${ns[@]}" "$0" "$@"
fi
ip link set lo up || exit 1
ip link set lo multicast on || exit 1
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
ip route add 255.255.255.255/32 dev lo 2>/dev/null || true
exec "$@"
