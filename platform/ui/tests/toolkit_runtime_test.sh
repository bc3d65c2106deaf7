#!/usr/bin/env bash
# Each program started where the session has no runtime folder (XDG_RUNTIME_DIR unset), on a
# virtual X screen (run through testing/harness/run-on-x-screen.sh): Qt gets a private folder of
# the user's own beside the settings ($XDG_CONFIG_HOME/suite/runtime, 0700), and nothing is made
# in the temporary folder (TMPDIR, a watched one here), where Qt would make runtime-USER. Each
# program runs until its window shows, then is told to end.
#
#   toolkit_runtime_test.sh CENTER REWINDRA STOWBOX VANTOR_HOST LIBVANTOR
set -u
programs=("$1" "$2" "$3" "$4")
library=$5
top=$(mktemp -d "${TMPDIR:-/tmp}/toolkit-runtime.XXXXXX") || exit 1
trap 'rm -rf "$top"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# as_user HOME TMP COMMAND...: the command in a session without a runtime folder, with HOME as
# the user's home and TMP as the temporary folder. It replaces the shell it runs in, so
# `as_user ... &` gives the command's own process id.
as_user() {
  local home=$1 tmp=$2
  shift 2
  exec env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u SUITE_PROGRAM_FOLDER \
    -u SUITE_COM_REGISTRY HOME="$home" TMPDIR="$tmp" "$@"
}

n=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  n=$((n + 1))
  home=$top/$n/home
  tmp=$top/$n/tmp
  mkdir -p "$home" "$tmp"
  # The control's host shows a window only with the control registered.
  if [ "$name" = vantor-host ]; then
    (as_user "$home" "$tmp" "$program" --regserver "$library") || fail "$name: registering failed"
  fi
  as_user "$home" "$tmp" "$program" 2>"$top/$n.err" &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1 ||
    fail "$name: no window: $(cat "$top/$n.err")"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  left=$(find "$tmp" -mindepth 1)
  [ -z "$left" ] || fail "$name: made in the temporary folder: $left"
  runtime=$home/.config/suite/runtime
  if [ ! -d "$runtime" ]; then
    fail "$name: no runtime folder $runtime"
  elif [ "$(stat -c %a:%u "$runtime")" != "700:$(id -u)" ]; then
    fail "$name: $runtime is $(stat -c %a:%u "$runtime"), not private to $(id -u)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "toolkit runtime folder: all checks passed"
