#!/usr/bin/env bash
# The Center session keeps its program folder between sessions: a device the user added and a
# split they chose are there in the next session, the devices' password stays the one the device
# file was made with, and --reset starts afresh.
#
#   session_home_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
top=$(mktemp -d "${TMPDIR:-/tmp}/session-home.XXXXXX")
trap 'rm -rf "$top"' EXIT
export CENTER_SESSION_HOME=$top/home CENTER_SESSION_OUTPUT=$top/output
export CENTER_SCREENSHOT=$top/screen.png CENTER_SCREENSHOT_DELAY=3
unset CENTER_DEVICE_PASSWORD CENTER_MANAGE_MODE
session() {
  "$source_dir/testing/harness/run-in-netns.sh" "$source_dir/scripts/center-session.sh" "$build" "$@" \
    >"$top/session.log" 2>&1 || {
    local status=$?
    cat "$top/session.log"
    [ "$status" -eq 77 ] && exit 77
    echo "FAIL: the session ended with $status"
    exit 1
  }
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
home=$CENTER_SESSION_HOME

session
for f in CenterFile.cfg DeviceFile.cfg session-password; do
  [ -s "$home/$f" ] || fail "the first session left no $f"
done
[ "$(stat -c %a "$home")" = 700 ] || fail "the program folder is not private"
password=$(cat "$home/session-password")

# What the user does in the session: a third device on the device page, a four-pane split.
DEVICE_FILE_PASSWORD=$password "$build/testing/tools/make-device-file" "$home/DeviceFile.cfg" \
  "Simulated" "camera:Camera:127.0.0.1:5500" "nvr:Recorder:127.0.0.1:6500" \
  "camera:Added:127.0.0.1:7500"
cp "$home/DeviceFile.cfg" "$top/added.cfg"
sed -i 's/^ModeShow=.*/ModeShow=2/' "$home/CenterFile.cfg"

session
cmp -s "$home/DeviceFile.cfg" "$top/added.cfg" || fail "the added device is gone"
grep -qx 'ModeShow=2' "$home/CenterFile.cfg" || fail "the chosen split is gone"
[ "$(cat "$home/session-password")" = "$password" ] || fail "the devices' password changed"
grep -qx "record=$top/output/record" "$home/CenterFile.cfg" ||
  fail "the session's recordings do not go to its output folder"

session --reset
cmp -s "$home/DeviceFile.cfg" "$top/added.cfg" && fail "--reset kept the old device file"
grep -qx 'ModeShow=3' "$home/CenterFile.cfg" || fail "--reset kept the old settings"

[ "$failures" -eq 0 ] || exit 1
echo "the session's program folder: all checks passed"
