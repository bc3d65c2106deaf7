#!/usr/bin/env bash
# Installs the built suite into a temporary prefix and starts Center and Stowbox from it headless,
# with a home folder of their own: they find their libraries and Center its P2P library in the
# install, keep what they write in the XDG folders (mode 0700 folders, 0600 settings), and a
# second start uses what the first wrote.
#
#   install_test.sh BUILD_DIR [TIME_SCALE]
set -euo pipefail
build=$1
scale=${2:-1}
top=$(mktemp -d "${TMPDIR:-/tmp}/suite-install.XXXXXX")
prefix=$top/prefix
home=$top/home
mkdir -p "$home"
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
# A start as from the desktop menu: a clean environment with the temporary home. It replaces
# the shell it runs in, so `run_installed ... &` gives the program's own process id.
run_installed() {
  exec env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen SUITE_AUDIO=null \
    LSAN_OPTIONS="${LSAN_OPTIONS:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$@"
}
# at_least N TEXT FILE: whether FILE has N lines or more with TEXT.
at_least() {
  local n
  n=$(grep -c "$2" "$3" 2>/dev/null) || true
  [ "${n:-0}" -ge "$1" ]
}
# has_mapped PID FILE: whether the running process has FILE mapped.
has_mapped() { grep -qF " $2" "/proc/$1/maps"; }

cmake --install "$build" --prefix "$prefix" >"$top/install.log" || {
  cat "$top/install.log"
  exit 1
}

# What is installed: programs, libraries, read-only data, desktop entries, and nothing of the tests.
for f in bin/Center bin/Rewindra bin/Stowbox bin/vantor-host lib/suite/center/libcvp2p.so \
  lib/suite/center/crnat.conf lib/suite/center/logo.bmp lib/suite/vantor/libvantor.so \
  "lib/suite/center/playback/language/Simplified Chinese" lib/suite/center/playback/language/English \
  share/icons/hicolor/128x128/apps/suite-center.png; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
for entry in center rewindra stowbox; do
  desktop=$prefix/share/applications/suite-$entry.desktop
  exec_line=$(grep '^Exec=' "$desktop" || true)
  program=$(echo "$exec_line" | sed -e 's/^Exec="//' -e 's/".*//')
  [ -x "$program" ] && [[ $program == "$prefix"/* ]] || fail "$desktop runs '$exec_line'"
  grep -q "^Icon=suite-$entry$" "$desktop" || fail "$desktop has no icon"
done
vantor_exec=$(sed -n 's/^Exec=sh -c "\(.*\)"$/\1/p' "$prefix/share/applications/suite-vantor.desktop")
[ "$vantor_exec" = "$prefix/bin/vantor-host --regserver && exec $prefix/bin/vantor-host" ] ||
  fail "vantor's desktop entry runs '$vantor_exec'"
grep -q '^Icon=suite-vantor$' "$prefix/share/applications/suite-vantor.desktop" ||
  fail "vantor's desktop entry has no icon"
strays=$(find "$prefix" \( -name '*test*' -o -name 'sim-*' -o -name 'sim_*' -o -name 'make_*' \) -print)
[ -z "$strays" ] || fail "test or simulator files installed: $strays"

# Center, first start: no settings yet.
run_installed "$prefix/bin/Center" >"$top/center1.out" 2>&1 &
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
else
  fail "Center ended at start: $(cat "$top/center1.out")"
fi
kill "$center"
wait "$center" 2>/dev/null || true
expect_mode 700 "$home/.config/suite"
expect_mode 700 "$config"
expect_mode 700 "$home/.local/share/suite"
expect_mode 700 "$data"
expect_mode 600 "$config/CenterFile.cfg"
grep -qx "record=$data/record" "$config/CenterFile.cfg" ||
  fail "the first settings do not name the data folder's record folder"
[ -d "$data/record" ] && [ -d "$data/photo" ] || fail "the media folders are not in $data"
[ ! -e "$prefix/lib/suite/center/CenterFile.cfg" ] || fail "Center wrote into the install"
if grep -E 'failed|XDG_RUNTIME_DIR|socket .* buffers' "$top/center1.out"; then
  fail "Center's start says more than it should"
fi

# Second start: it reads the settings the first wrote, as the user changed them.
sed -i "s|^photo=.*|photo=$home/shots|" "$config/CenterFile.cfg"
run_installed "$prefix/bin/Center" >"$top/center2.out" 2>&1 &
pids+=($!)
center=$!
wait_for test -d "$home/shots" || fail "the second start did not take the photo folder from the settings"
wait_for at_least 2 InitPromptData "$data/Center_log.txt" ||
  fail "the second start did not log into the first one's log"
kill "$center"
wait "$center" 2>/dev/null || true

# Stowbox, with the XDG folders named by their variables.
stowbox_env=(XDG_CONFIG_HOME="$home/cfg" XDG_DATA_HOME="$home/share")
run_installed "${stowbox_env[@]}" "$prefix/bin/Stowbox" >"$top/stowbox1.out" 2>&1 &
pids+=($!)
stowbox=$!
log=$home/share/suite/stowbox/backup-log/log/$(date +%Y-%m)/$(date +%Y-%m-%d).txt
wait_for test -s "$log" || fail "Stowbox wrote no log at $log"
if kill -0 "$stowbox" 2>/dev/null; then
  has_mapped "$stowbox" "$prefix/lib/suite/libRvClientSDK.so" ||
    fail "Stowbox does not run on the installed RvClientSDK"
else
  fail "Stowbox ended at start: $(cat "$top/stowbox1.out")"
fi
expect_mode 700 "$home/cfg/suite/stowbox"
expect_mode 700 "$home/share/suite/stowbox"
# A second copy finds the first one's lock in the settings folder and leaves.
(run_installed "${stowbox_env[@]}" timeout $((20 * scale)) "$prefix/bin/Stowbox" >/dev/null 2>&1) ||
  fail "a second Stowbox did not leave to the running one"
kill "$stowbox"
wait "$stowbox" 2>/dev/null || true
run_installed "${stowbox_env[@]}" "$prefix/bin/Stowbox" >"$top/stowbox2.out" 2>&1 &
pids+=($!)
stowbox=$!
wait_for at_least 2 'has started' "$log" || fail "the second start did not continue the day's log"
kill "$stowbox"
wait "$stowbox" 2>/dev/null || true

# On an X screen without a runtime folder (a start from a plain console), Stowbox says nothing.
unset DISPLAY
work=$top
. "$(dirname "$0")/../../scripts/virtual-screen.sh"
start_virtual_screen 800x600
(run_installed DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$home/x-cfg" \
  XDG_DATA_HOME="$home/x-share" timeout $((5 * scale)) "$prefix/bin/Stowbox" >"$top/x.out" 2>&1) || true
[ -d "$home/x-share/suite/stowbox/backup-log" ] || fail "Stowbox did not start on the X screen"
[ ! -s "$top/x.out" ] || fail "Stowbox's start on an X screen printed: $(cat "$top/x.out")"

# vantor as its desktop entry starts it: the control beside the host is registered in the
# user's store, then shown.
(run_installed "$prefix/bin/vantor-host" --regserver >"$top/vantor.out" 2>&1) ||
  fail "vantor-host could not register its control: $(cat "$top/vantor.out")"
grep -qF "$prefix/lib/suite/vantor/libvantor.so" "$home/.config/suite/com-registry" ||
  fail "the user's registration store does not name the installed control"
[ -s "$top/vantor.out" ] && fail "the registration said more than it should: $(cat "$top/vantor.out")"
(run_installed timeout $((60 * scale)) "$prefix/bin/vantor-host" --page http://127.0.0.1:8080/ --screenshot "$top/vantor.png" --delay 1 >/dev/null 2>&1) &&
  [ -s "$top/vantor.png" ] || fail "the installed vantor-host did not show the control"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed suite: all checks passed"
