#!/usr/bin/env bash
# Runs inside the private network namespace: a simulated recorder on 127.0.0.1, the control
# registered in a registration store of the session's own, and vantor-host showing it for the
# page http://127.0.0.1:PORT/, until the host's window closes; then everything stops.
#
#   vantor-session.sh BUILD_DIR [--reset]
# The control's settings (dvrcfg.ini), its recordings and the registration store are kept
# between sessions in VANTOR_SESSION_HOME (default BUILD_DIR/sessions/vantor-home: config/,
# data/ and com-registry); --reset empties it first. The first session writes dvrcfg.ini.
# The connect dialog starts with the recorder's address and port; the login is user "admin"
# and the password printed at start.
# VANTOR_DEVICE_PASSWORD: the recorder's password (default: made up for this session); it
#   reaches the simulator through the environment, never a command line.
# VANTOR_SCREENSHOT=FILE: after VANTOR_SCREENSHOT_DELAY seconds (default 4) the screen is saved to
#   FILE (needs ImageMagick's import) and the session ends.
set -euo pipefail
. "$(dirname "$0")/virtual-screen.sh"
. "$(dirname "$0")/session-devices.sh"
build=$(cd "$1" && pwd)
home=${VANTOR_SESSION_HOME:-$build/sessions/vantor-home}
if [ "${2:-}" = --reset ]; then rm -rf "$home"; fi
mkdir -p -m 700 "$home"
home=$(cd "$home" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-session.XXXXXX")
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

password=${VANTOR_DEVICE_PASSWORD:-$(head -c 6 /dev/urandom | base64 | tr -d '/+=')}
# Its cameras stream live, so they open by themselves after the login (atuoplay below).
start_device "$build/testing/sim/recorder/sim-recorder" 4 5600 --live-frames 250 --live-scene
port=$device_port
wait_listening "$port"

export SUITE_COM_REGISTRY=$home/com-registry
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
# The history the connect dialog takes the port from.
mkdir -p "$XDG_CONFIG_HOME/vantor"
[ -e "$XDG_CONFIG_HOME/vantor/dvrcfg.ini" ] || cat >"$XDG_CONFIG_HOME/vantor/dvrcfg.ini" <<CFG
[setting]
atuoplay=1
freespace=0
[record]
reocrdsavedir=c:\\DVF Media
reservespace=c:\\500M;
recordtime=60
recorddrive=c:\\;
defaultspace=500
[server]
server0=127.0.0.1:$port
user0=
password0=
CFG
chmod 600 "$XDG_CONFIG_HOME/vantor/dvrcfg.ini"
"$build/browsercontrol/vantor-host" --regserver "$build/browsercontrol/libvantor.so"

start_virtual_screen 1280x800

echo "vantor: recorder on 127.0.0.1:$port (user admin, password $password), display $DISPLAY"
"$build/browsercontrol/vantor-host" --page "http://127.0.0.1:$port/" &
host=$!
pids+=("$host")
wait_or_screenshot vantor "$host" "${VANTOR_SCREENSHOT:-}" "${VANTOR_SCREENSHOT_DELAY:-4}"
