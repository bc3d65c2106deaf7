#!/usr/bin/env bash
# Installs the built suite into a temporary prefix and starts every program from its desktop
# entry's Exec line on a virtual X screen, as a new user would from the menu: a home folder and
# a runtime folder of their own, nothing else. Each finds its libraries (and Center its P2P
# library) in the install, says nothing on stderr, shows no error box, keeps what it writes in
# the XDG folders (folders 0700, files 0600), leaves no lock file in them, and a second start
# uses what the first wrote. vantor opens its connect dialog with an empty address and logs in
# to a simulated recorder typed into it; a settings folder that cannot be made is said so, and
# the program does not open. Runs in a private network namespace (the recorder
# listens on its loopback).
#
#   install_test.sh BUILD_DIR [TIME_SCALE]
set -euo pipefail
build=$1
scale=${2:-1}
top=$(mktemp -d "${TMPDIR:-/tmp}/suite-install.XXXXXX")
prefix=$top/prefix
home=$top/home
runtime=$top/session-runtime
mkdir -p "$home"
mkdir -m 700 "$runtime"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$top"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_mode() {
  local mode
  mode=$(stat -c %a "$2" 2>/dev/null || echo missing)
  [ "$mode" = "$1" ] || fail "$2 has mode $mode, not $1"
}
# wait_for COMMAND...: waits up to 30 s (times the scale) until the command succeeds.
wait_for() {
  local i
  for i in $(seq $((300 * scale))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The X screen the programs show their windows on, as a desktop would.
unset DISPLAY
work=$top
. "$(dirname "$0")/../../scripts/virtual-screen.sh"
start_virtual_screen 1280x1024
unset XDG_RUNTIME_DIR
# A start as from the desktop menu: a clean environment with the temporary home and runtime
# folder, the rest as given. It replaces the shell it runs in, so `run_installed ... &` gives
# the program's own process id.
run_installed() {
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$DISPLAY" \
    QT_QPA_PLATFORM=xcb SUITE_AUDIO=null LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$@"
}
# exec_line NAME: the command of the installed desktop entry suite-NAME.desktop, one word a line
# (its quoting is the shell's).
exec_line() {
  local line
  line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/suite-$1.desktop")
  eval "printf '%s\n' $line"
}
# from_menu NAME [VARIABLE=VALUE...]: starts the program of entry NAME as the menu does.
from_menu() {
  local name=$1
  shift
  local command
  mapfile -t command < <(exec_line "$name")
  run_installed "$@" "${command[@]}"
}
# at_least N TEXT FILE: whether FILE has N lines or more with TEXT.
at_least() {
  local n
  n=$(grep -c "$2" "$3" 2>/dev/null) || true
  [ "${n:-0}" -ge "$1" ]
}
# has_mapped PID FILE: whether the running process has FILE mapped.
has_mapped() { grep -qF " $2" "/proc/$1/maps"; }
# windows_of PID: the titles of the process's windows on the screen, one a line, sorted.
windows_of() {
  local window
  for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xdotool getwindowname "$window"
  done | sort
}
# shows_a_window PID: whether the process has a window on the screen.
shows_a_window() { [ -n "$(windows_of "$1")" ]; }
# shows_only PID TITLE...: whether the process's windows on the screen are exactly these.
shows_only() {
  local pid=$1
  shift
  [ "$(windows_of "$pid")" = "$(printf '%s\n' "$@" | sort)" ]
}
# quiet NAME FILE: the program's stderr, captured in FILE, is empty.
quiet() { [ ! -s "$2" ] || fail "$1 printed on stderr: $(cat "$2")"; }
# stop PID: ends a program as the session's end does.
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cmake --install "$build" --prefix "$prefix" >"$top/install.log" || {
  cat "$top/install.log"
  exit 1
}

# What is installed: programs, libraries, read-only data, desktop entries, icons at the icon
# theme's sizes, the licences, and nothing of the tests.
for f in bin/Center bin/Rewindra bin/Stowbox bin/vantor-host lib/suite/center/libcvp2p.so \
  lib/suite/center/crnat.conf lib/suite/center/logo.bmp lib/suite/vantor/libvantor.so \
  "lib/suite/center/playback/language/Simplified Chinese" lib/suite/center/playback/language/English \
  share/doc/suite/copyright; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for size in 16 24 32 48 64 128 256; do
  for entry in center rewindra stowbox vantor; do
    icon=$prefix/share/icons/hicolor/${size}x$size/apps/suite-$entry.png
    [ "$(identify -format %wx%h "$icon" 2>/dev/null)" = "${size}x$size" ] ||
      fail "suite-$entry has no $size-pixel icon"
  done
done
for entry in center rewindra stowbox; do
  desktop=$prefix/share/applications/suite-$entry.desktop
  program=$(exec_line "$entry")
  [ -x "$program" ] && [[ $program == "$prefix"/* ]] || fail "$desktop runs '$program'"
  grep -q "^Icon=suite-$entry$" "$desktop" || fail "$desktop has no icon"
done
mapfile -t vantor_command < <(exec_line vantor)
vantor_host=$prefix/bin/vantor-host
[ "${vantor_command[*]}" = "sh -c $vantor_host --regserver && exec $vantor_host" ] ||
  fail "vantor's desktop entry runs '${vantor_command[*]}'"
grep -q '^Icon=suite-vantor$' "$prefix/share/applications/suite-vantor.desktop" ||
  fail "vantor's desktop entry has no icon"
strays=$(find "$prefix" \( -name '*test*' -o -name 'sim-*' -o -name 'sim_*' -o -name 'make_*' \) -print)
[ -z "$strays" ] || fail "test or simulator files installed: $strays"

# Center, first start: no settings yet.
from_menu center >"$top/center1.out" 2>"$top/center1.err" &
pids+=($!)
center=$!
config=$home/.config/suite/center
data=$home/.local/share/suite/center
wait_for test -s "$config/CenterFile.cfg" || fail "Center wrote no $config/CenterFile.cfg"
# The live view (which loads the P2P library) is made before the main window's last start step.
wait_for at_least 1 OnCreatConfig "$data/Center_log.txt" || fail "Center logged no start in $data"
if kill -0 "$center" 2>/dev/null; then
  has_mapped "$center" "$prefix/lib/suite/center/libcvp2p.so" ||
    fail "Center has not loaded the installed P2P library"
  has_mapped "$center" "$prefix/lib/suite/libsuite_ui.so" ||
    fail "Center does not run on the installed window library"
  wait_for shows_a_window "$center" || fail "Center shows no window"
  [ "$(windows_of "$center" | wc -l)" -eq 1 ] ||
    fail "Center shows more than its main window: $(windows_of "$center")"
  ls "$runtime"/suite/*.lock >/dev/null 2>&1 || fail "Center's lock is not in the runtime folder"
else
  fail "Center ended at start: $(cat "$top/center1.out" "$top/center1.err")"
fi
stop "$center"
quiet Center "$top/center1.err"
expect_mode 700 "$home/.config"
expect_mode 700 "$home/.local/share"
grep -qx "record=$data/record" "$config/CenterFile.cfg" ||
  fail "the first settings do not name the data folder's record folder"
[ -d "$data/record" ] && [ -d "$data/photo" ] || fail "the media folders are not in $data"
[ ! -e "$prefix/lib/suite/center/CenterFile.cfg" ] || fail "Center wrote into the install"

# Second start: it reads the settings the first wrote, as the user changed them.
sed -i "s|^photo=.*|photo=$home/shots|" "$config/CenterFile.cfg"
from_menu center >"$top/center2.out" 2>"$top/center2.err" &
pids+=($!)
center=$!
wait_for test -d "$home/shots" || fail "the second start did not take the photo folder from the settings"
wait_for at_least 2 InitPromptData "$data/Center_log.txt" ||
  fail "the second start did not log into the first one's log"
stop "$center"
quiet Center "$top/center2.err"

# Rewindra from the menu: its window alone.
from_menu rewindra >/dev/null 2>"$top/rewindra.err" &
pids+=($!)
rewindra=$!
wait_for shows_a_window "$rewindra" || fail "Rewindra shows no window"
[ "$(windows_of "$rewindra" | wc -l)" -eq 1 ] ||
  fail "Rewindra shows more than its window: $(windows_of "$rewindra")"
stop "$rewindra"
quiet Rewindra "$top/rewindra.err"

# Stowbox, with the XDG folders named by their variables.
stowbox_env=(XDG_CONFIG_HOME="$home/cfg" XDG_DATA_HOME="$home/share")
from_menu stowbox "${stowbox_env[@]}" >/dev/null 2>"$top/stowbox1.err" &
pids+=($!)
stowbox=$!
log=$home/share/suite/stowbox/backup-log/log/$(date +%Y-%m)/$(date +%Y-%m-%d).txt
wait_for test -s "$log" || fail "Stowbox wrote no log at $log"
if kill -0 "$stowbox" 2>/dev/null; then
  has_mapped "$stowbox" "$prefix/lib/suite/libRvClientSDK.so" ||
    fail "Stowbox does not run on the installed RvClientSDK"
  wait_for shows_a_window "$stowbox" || fail "Stowbox shows no window"
  [ "$(windows_of "$stowbox" | wc -l)" -eq 1 ] ||
    fail "Stowbox shows more than its window: $(windows_of "$stowbox")"
else
  fail "Stowbox ended at start: $(cat "$top/stowbox1.err")"
fi
# A second copy finds the first one's lock and leaves, quietly and leaving no lock of its own.
locks_before=$(ls "$runtime/suite")
(from_menu stowbox "${stowbox_env[@]}" timeout $((20 * scale)) >/dev/null 2>"$top/stowbox2.err") ||
  fail "a second Stowbox did not leave to the running one"
quiet "The second Stowbox" "$top/stowbox2.err"
[ "$(ls "$runtime/suite")" = "$locks_before" ] || fail "the second Stowbox changed the locks"
stop "$stowbox"
quiet Stowbox "$top/stowbox1.err"
from_menu stowbox "${stowbox_env[@]}" >/dev/null 2>"$top/stowbox3.err" &
pids+=($!)
stowbox=$!
wait_for at_least 2 'has started' "$log" || fail "the second start did not continue the day's log"
stop "$stowbox"
quiet Stowbox "$top/stowbox3.err"

# A settings folder that cannot be made: the program says so, in a box and on stderr, and does
# not run on as if it saved.
echo x >"$top/not-a-folder"
from_menu stowbox XDG_CONFIG_HOME="$top/not-a-folder" XDG_DATA_HOME="$home/unused" \
  >/dev/null 2>"$top/unusable.err" &
pids+=($!)
unusable=$!
wait_for at_least 1 "cannot make the folder $top/not-a-folder/suite" "$top/unusable.err" ||
  fail "Stowbox did not say that its settings folder cannot be made: $(cat "$top/unusable.err")"
wait_for shows_a_window "$unusable" || fail "Stowbox showed no message about its settings folder"
! windows_of "$unusable" | grep -qx '录像备份工具V2.0' || fail "Stowbox opened without its settings folder"
stop "$unusable"
[ ! -e "$home/unused/suite/stowbox" ] || fail "Stowbox ran on without its settings folder"

# vantor from the menu, in a session without a runtime folder (a start from a plain console):
# the control is registered in the user's store, then shown ready to connect, quietly: no box,
# the connect dialog over it with an empty address.
recorder_password=vantor1
"$build/testing/sim/recorder/sim-recorder" --bind 127.0.0.1 --port 5500 --user admin \
  --password "$recorder_password" --live-frames 50 >"$top/recorder.out" 2>&1 &
pids+=($!)
wait_for at_least 1 'sim-recorder:' "$top/recorder.out" ||
  fail "the simulated recorder did not start"
from_menu vantor XDG_RUNTIME_DIR= >/dev/null 2>"$top/vantor.err" &
pids+=($!)
vantor=$!
wait_for shows_only "$vantor" vantor 连接服务器 ||
  fail "vantor does not show its connect dialog alone over the control: $(windows_of "$vantor")"
grep -qF "$prefix/lib/suite/vantor/libvantor.so" "$home/.config/suite/com-registry" ||
  fail "the user's registration store does not name the installed control"
# window_named PID TITLE: the process's window on the screen with that title.
window_named() {
  local window
  for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    if [ "$(xdotool getwindowname "$window")" = "$2" ]; then echo "$window"; fi
  done
}
# tree_ink WINDOW: how much of the tree's corner (right of the screens) is drawn on, 0 to 1.
tree_ink() {
  import -window "$1" "$top/vantor.png" &&
    convert "$top/vantor.png" -crop 160x100+832+20 -colorspace gray -format '%[fx:1-mean]' info:
}
tree_filled() { awk -v ink="$(tree_ink "$1")" 'BEGIN { exit !(ink > 0.02) }'; }
# Typed as a user does: address, user and password (the port list starts at 5500).
dialog=$(window_named "$vantor" 连接服务器)
host=$(window_named "$vantor" vantor)
if [ -n "$dialog" ] && [ -n "$host" ]; then
  ! tree_filled "$host" || fail "vantor's tree is not empty at start"
  for field in "24 127.0.0.1" "88 admin" "120 $recorder_password"; do
    read -r y text <<<"$field"
    xdotool mousemove --window "$dialog" 190 "$y" click 1
    xdotool type --delay 20 "$text"
  done
  xdotool mousemove --window "$dialog" 130 157 click 1
  # The dialog goes, no box comes, the recorder and its cameras fill the tree.
  wait_for tree_filled "$host" || fail "the login did not fill vantor's tree"
  wait_for shows_only "$vantor" vantor ||
    fail "vantor shows more than the control after the login: $(windows_of "$vantor")"
  grep -qx 'server0=127.0.0.1:5500' "$home/.config/vantor/dvrcfg.ini" ||
    fail "the recorder the user logged in to is not in the history"
fi
stop "$vantor"
quiet vantor "$top/vantor.err"

# What the programs left: private folders, private files, no lock file in them.
while IFS= read -r -d '' folder; do
  expect_mode 700 "$folder"
done < <(find "$home/.config/suite" "$home/.config/vantor" "$home/.local/share/suite" \
  "$home/cfg" "$home/share" "$home/shots" "$runtime/suite" -type d -print0)
while IFS= read -r -d '' file; do
  expect_mode 600 "$file"
done < <(find "$home" "$runtime/suite" -type f -print0)
locks=$(find "$home" -name '*.lock')
[ -z "$locks" ] || fail "lock files were left in the user's folders: $locks"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed suite: all checks passed"
