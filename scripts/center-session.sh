#!/usr/bin/env bash
# Runs inside the private network namespace: Center with a program folder of its own, whose
# DeviceFile.cfg lists a simulated camera and a simulated recorder on 127.0.0.1, until Center
# closes; then the simulators stop and the folder goes. The simulators send a moving test scene.
#
#   center-session.sh BUILD_DIR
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
#   channels in the single-device view (its Return command comes back). Default 0, simple mode.
# CENTER_SILENT_DEVICE=1: the device file lists first a device that accepts the connection and
#   never answers (a simulator started with --silent); the camera and recorder after it still
#   play within seconds, and it shows offline once its login gives up (25 s).
# CENTER_SESSION_OUTPUT=FOLDER: where the session's snapshots and recordings are kept (default
#   BUILD_DIR/sessions/DATE-TIME); its path is printed when the session ends.
set -euo pipefail
. "$(dirname "$0")/virtual-screen.sh"
. "$(dirname "$0")/session-devices.sh"
build=$(cd "$1" && pwd)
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

folder=$work/center
mkdir -p "$folder"
cp "$build/center/libcvp2p.so" "$build/center/crnat.conf" "$build/center/logo.bmp" "$folder/"
# The playback program with its language files, started by Center's playback command.
cp -r "$build/center/playback" "$folder/"
export SUITE_PROGRAM_FOLDER=$folder

password=${CENTER_DEVICE_PASSWORD:-$(head -c 9 /dev/urandom | base64 | tr -d '/+=')}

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

cat >"$folder/CenterFile.cfg" <<CFG
[Model]
bAutoPlay=1
bAutoLogin=1
ModeShow=3
managemodel=${CENTER_MANAGE_MODE:-0}
[path]
photo=$output/photo
record=$output/record
CFG
devices+=("camera:Camera:127.0.0.1:$camera_port" "nvr:Recorder:127.0.0.1:$recorder_port")
DEVICE_FILE_PASSWORD=$password "$build/testing/tools/make-device-file" "$folder/DeviceFile.cfg" \
  "Simulated" "${devices[@]}"

wait_listening "$camera_port" "$recorder_port"

start_virtual_screen "${CENTER_SCREEN_SIZE:-1280x1024}"

echo "Center: program folder $folder, camera on 127.0.0.1:$camera_port," \
  "recorder on 127.0.0.1:$recorder_port, TV-wall decoder on 127.0.0.1:10022, display $DISPLAY"
"$build/center/Center" &
center=$!
pids+=("$center")
wait_or_screenshot Center "$center" "${CENTER_SCREENSHOT:-}" "${CENTER_SCREENSHOT_DELAY:-8}"
