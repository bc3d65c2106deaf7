#!/usr/bin/env bash
# Runs a window test program on a virtual X screen of its own (Xvfb on a display it picks) with
# Qt's X11 platform, so that the pointer and key events the program makes with xdotool travel
# through a real X server. Exits 77 (skipped) where Xvfb or xdotool is missing.
set -u
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/x-screen.XXXXXX") || exit 1
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop EXIT
# Xvfb writes the number of the free display it took to the pipe once it accepts clients.
mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
if ! read -r -t 60 number <"$work/display" || [ -z "$number" ]; then
  echo "the virtual screen did not start:"
  cat "$work/xvfb.log"
  exit 1
fi
mkdir -m 700 "$work/runtime"
DISPLAY=:$number QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime "$@"
