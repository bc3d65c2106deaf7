#!/usr/bin/env bash
# Runs inside the private network namespace: Center with a program folder of its own, whose
# DeviceFile.cfg lists a simulated camera and a simulated recorder on 127.0.0.1, until Center
# closes; then the simulators stop. The simulators send a moving test scene.
#
#   center-session.sh BUILD_DIR [--reset]
# The program folder (CENTER_SESSION_HOME, default BUILD_DIR/sessions/center-home) stays between
# sessions with what the user did: devices added, the TV wall, settings. The first session (or
# one with --reset, which empties it first) writes its settings and device file; the devices'
# password made up then is kept there too (session-password, mode 0600).
# Auto-login and auto-play are on, so Center opens both devices at start without a dialog (with
# auto-login off the login is user "vorex", password "vorex").
# CENTER_DEVICE_PASSWORD: the simulated devices' password (default: made up for this session);
#   it reaches the simulators and the device file through the environment, never a command line.
# CENTER_SCREENSHOT=FILE: once the panes have had time to play, the screen is saved to FILE
#   (needs ImageMagick's import) and Center is ended.
# CENTER_SCREENSHOT_DELAY=SECONDS: how long the panes play before that screenshot (default 8).
# CENTER_SCREEN_SIZE=WxH: the virtual screen's size when there is no DISPLAY (default 1280x1024).
# CENTER_MANAGE_MODE=1: Center starts in central management mode (managemodel 1): the devices
#   open in its own split view, and a double-click on the recorder's pane shows the recorder's
#   channels in the single-device view (its Return command comes back). 0 is simple mode; unset,
#   the mode of the last session stays (simple mode at first).
# CENTER_SILENT_DEVICE=1: the device file lists first a device that accepts the connection and
#   never answers (a simulator started with --silent); the camera and recorder after it still
#   play within seconds, and it shows offline once its login gives up (25 s). Such sessions
#   keep a program folder of their own (default BUILD_DIR/sessions/center-silent-home).
# CENTER_SESSION_OUTPUT=FOLDER: where the session's snapshots and recordings are kept (default
#   BUILD_DIR/sessions/DATE-TIME); its path is printed when the session ends.
set -euo pipefail
. "$(dirname "$0")/virtual-screen.sh"
. "$(dirname "$0")/session-devices.sh"
build=$(cd "$1" && pwd)
if [ "${CENTER_SILENT_DEVICE:-0}" = 1 ]; then
  home=${CENTER_SESSION_HOME:-$build/sessions/center-silent-home}
else
  home=${CENTER_SESSION_HOME:-$build/sessions/center-home}
fi
if [ "${2:-}" = --reset ]; then rm -rf "$home"; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/center-session.XXXXXX")
output=${CENTER_SESSION_OUTPUT:-$build/sessions/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$output/photo" "$output/record"
output=$(cd "$output" && pwd)
pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  if [ -n "${folder:-}" ]; then
    echo "Center: the program folder $folder stays for the next session (--reset empties it)"
  fi
  [ -s "$output/sim-decoder.log" ] && grep -q "^connection" "$output/sim-decoder.log" ||
    rm -f "$output/sim-decoder.log"
  rmdir "$output/photo" "$output/record" "$output" 2>/dev/null || true
  if [ -d "$output" ]; then
    echo "Center: snapshots, recordings and the decoder's messages of this session are in $output"
  else
    echo "Center: no snapshots or recordings were made in this session"
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# What Center only reads (its P2P library and crnat.conf, the logo, the playback program and its
# language files) it finds in the build; the folder holds only what it writes.
mkdir -p -m 700 "$home"
folder=$(cd "$home" && pwd)
export SUITE_PROGRAM_FOLDER=$folder
first_session=0
[ -e "$folder/CenterFile.cfg" ] || first_session=1

if [ -n "${CENTER_DEVICE_PASSWORD:-}" ]; then
  password=$CENTER_DEVICE_PASSWORD
elif [ -s "$folder/session-password" ]; then
  password=$(cat "$folder/session-password")
else
  password=$(head -c 9 /dev/urandom | base64 | tr -d '/+=')
fi
if [ ! -s "$folder/session-password" ]; then
  (umask 077 && printf '%s' "$password" >"$folder/session-password")
elif [ "$password" != "$(cat "$folder/session-password")" ]; then
  echo "Center: the device file keeps the first session's password; --reset starts afresh"
fi

# A simulator per device, each on free ports.
devices=()
if [ "${CENTER_SILENT_DEVICE:-0}" = 1 ]; then
  start_device "$build/testing/sim/device/sim-device" 1 7500 --silent
  devices+=("camera:Silent:127.0.0.1:$device_port")
  wait_listening "$device_port"
fi
start_device "$build/testing/sim/device/sim-device" 1 5500 --stream-frames 500 \
  --stream-size 640x480 --stream-scene
camera_port=$device_port
# The recorder also serves today's recordings (segments on each channel) for playback.
start_device "$build/testing/sim/recorder/sim-recorder" 4 6500 --live-frames 500 \
  --live-size 640x480 --live-scene
recorder_port=$device_port
# A four-window TV-wall decoder on the decoder port, found by the TV-wall page's search; it
# prints every message the wall sends it into the session's log.
"$build/testing/sim/decoder/sim-decoder" --bind 127.0.0.1 --port 10022 --announce 171 \
  >"$output/sim-decoder.log" 2>&1 &
pids+=($!)

# set_key SECTION KEY VALUE: sets one key of the folder's CenterFile.cfg, keeping the rest.
set_key() {
  local file=$folder/CenterFile.cfg
  awk -v section="[$1]" -v key="$2" -v value="$3" '
    function put() { print key "=" value; done = 1 }
    /^\[/ { if (inside && !done) put(); inside = ($0 == section) }
    inside && index($0, key "=") == 1 { if (!done) put(); next }
    { print }
    END { if (!done) { if (!inside) print section; put() } }' "$file" >"$file.new"
  chmod 600 "$file.new"
  mv "$file.new" "$file"
}
devices+=("camera:Camera:127.0.0.1:$camera_port" "nvr:Recorder:127.0.0.1:$recorder_port")
if [ "$first_session" = 1 ]; then
  (umask 077 && printf '[Model]\nbAutoPlay=1\nbAutoLogin=1\nModeShow=3\nmanagemodel=0\n' \
    >"$folder/CenterFile.cfg")
  DEVICE_FILE_PASSWORD=$password "$build/testing/tools/make-device-file" "$folder/DeviceFile.cfg" \
    "Simulated" "${devices[@]}"
fi
# Every session's snapshots and recordings go to its own output folder.
set_key path photo "$output/photo"
set_key path record "$output/record"
if [ -n "${CENTER_MANAGE_MODE:-}" ]; then set_key Model managemodel "$CENTER_MANAGE_MODE"; fi

wait_listening "$camera_port" "$recorder_port"

start_virtual_screen "${CENTER_SCREEN_SIZE:-1280x1024}"

echo "Center: program folder $folder, camera on 127.0.0.1:$camera_port," \
  "recorder on 127.0.0.1:$recorder_port, TV-wall decoder on 127.0.0.1:10022, display $DISPLAY"
"$build/center/Center" &
center=$!
pids+=("$center")
wait_or_screenshot Center "$center" "${CENTER_SCREENSHOT:-}" "${CENTER_SCREENSHOT_DELAY:-8}"
