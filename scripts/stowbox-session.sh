#!/usr/bin/env bash
# Runs inside the private network namespace: a simulated recorder on 127.0.0.1 serving today's
# recordings and an earlier day's, Rewindra logged in to it (to play the day being backed up),
# and Stowbox started with "-c 1 127.0.0.1 PORT admin" (the password handed over in the
# environment, as Rewindra hands it), until Stowbox's window closes; then everything stops.
#
#   stowbox-session.sh BUILD_DIR [--reset]
# Stowbox works in a program folder of the session's own, kept between sessions: its AVI files
# ("backup-file"), its daily log ("backup-log"), the day's lists and its settings ("cfg") stay in
# STOWBOX_SESSION_OUTPUT (default BUILD_DIR/sessions/stowbox-home), printed when the session
# ends; Rewindra works in its folder "rewindra" there; --reset empties it first.
# STOWBOX_DEVICE_PASSWORD: the recorder's password (default: made up for this session).
# STOWBOX_SCREENSHOT=FILE: after STOWBOX_SCREENSHOT_DELAY seconds (default 5) the screen is
#   saved to FILE and the session ends.
set -euo pipefail
. "$(dirname "$0")/virtual-screen.sh"
. "$(dirname "$0")/session-devices.sh"
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/stowbox-session.XXXXXX")
output=${STOWBOX_SESSION_OUTPUT:-$build/sessions/stowbox-home}
if [ "${2:-}" = --reset ]; then rm -rf "$output"; fi
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  echo "stowbox: the session's backups and log are in $output"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

password=${STOWBOX_DEVICE_PASSWORD:-$(head -c 6 /dev/urandom | base64 | tr -d '/+=')}
start_device "$build/testing/sim/recorder/sim-recorder" 4 5500
port=$device_port
wait_listening "$port"

mkdir -p -m 700 "$output" "$output/rewindra"
start_virtual_screen 1280x800

# The recorder's own line names the days it serves.
for _ in $(seq 50); do
  grep -q '^sim-recorder:' "$work/sim-$port.log" && break
  sleep 0.1
done
grep '^sim-recorder:' "$work/sim-$port.log" || true
echo "stowbox: recorder on 127.0.0.1:$port (user admin, password $password), display $DISPLAY"
# Rewindra first, full screen; Stowbox's window then comes up over it.
SUITE_PROGRAM_FOLDER=$output/rewindra SUITE_DEVICE_PASSWORD=$password \
  "$build/center/playback/Rewindra" -c 1 127.0.0.1 "$port" admin &
pids+=($!)
sleep 4
SUITE_PROGRAM_FOLDER=$output SUITE_DEVICE_PASSWORD=$password \
  "$build/center/playback/Stowbox" -c 1 127.0.0.1 "$port" admin &
program=$!
pids+=("$program")
wait_or_screenshot stowbox "$program" "${STOWBOX_SCREENSHOT:-}" "${STOWBOX_SCREENSHOT_DELAY:-5}"
