# Sourced by the harness scripts that run a program in a private mount namespace: sets `ns` to
# the command that starts one (as root, or as the user mapped to root), or says that this
# machine refuses one and exits 77 (skipped).
if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --mount)
else
  ns=(unshare --mount --map-root-user)
fi
if ! "${ns[@]}" true 2>/dev/null; then
  echo "SKIPPED: this machine refuses a private mount namespace (unshare --mount)"
  exit 77
fi
