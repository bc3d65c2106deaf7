#!/usr/bin/env bash
# vantor-host with a folder it cannot keep its files in, on a virtual X screen (run through
# testing/harness/run-on-x-screen.sh), or with a registration store it refuses (others may write
# it, or it is another user's): it names the folder or the store and why on stderr and in a box,
# shows nothing else, and ends with a failure once the box is answered, having registered and
# saved nothing.
#
#   host_unusable_folders_test.sh VANTOR_HOST LIBVANTOR
set -u
host=$1
library=$2
top=$(mktemp -d "${TMPDIR:-/tmp}/vantor-folders.XXXXXX") || exit 1
trap 'rm -rf "$top"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# in_home HOME COMMAND...: runs the command with HOME as the user's home and its default folders.
# It replaces the shell it runs in, so `in_home ... &` gives the command's own process id.
in_home() {
  local home=$1
  shift
  exec env HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= SUITE_COM_REGISTRY= "$@"
}

store=.config/suite/com-registry
# A registration store the host refuses is named the same way.
if [ "$(id -u)" -eq 0 ]; then
  owner_case="a registration store of another user, showing|$store:chown 1002|"
else
  echo "NOTE: a store of another user needs root to be made; that case is left out"
  owner_case=
fi
# what | file planted in the home, or the store and how it is changed | what the host is asked to do
cases=(
  "the suite's settings folder a file, registering|.config/suite|--regserver $library"
  "the suite's settings folder a file, showing|.config/suite|"
  "the control's settings folder a file|.config/vantor|"
  "the control's data folder a file|.local/share/vantor|"
  "a registration store others may write, registering|$store:chmod 0666|--regserver $library"
  "a registration store others may write, showing|$store:chmod 0666|"
  "a registration store its group may write, showing|$store:chmod 0620|"
  ${owner_case:+"$owner_case"}
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what planted action <<<"$entry"
  change=
  if [[ $planted == *:* ]]; then
    change=${planted#*:}
    planted=${planted%%:*}
  fi
  n=$((n + 1))
  home=$top/$n
  mkdir -p "$home/$(dirname "$planted")"
  # Registered first where that can work, so that only the folder or the store stands in the way.
  if [ "$planted" != .config/suite ]; then
    (in_home "$home" "$host" --regserver "$library") || fail "$what: registering failed"
  fi
  if [ -n "$change" ]; then
    # shellcheck disable=SC2086 # the change is a command and its argument
    $change "$home/$planted" || fail "$what: cannot change the store"
    case $change in
      chmod*) expected="the registration store $home/$planted may be written by others (mode ${change#chmod })" ;;
      *) expected="the registration store $home/$planted belongs to another user" ;;
    esac
    before=$(cat "$home/$planted")
  else
    expected="$home/$planted is not a folder"
    echo x >"$home/$planted"
  fi
  # shellcheck disable=SC2086 # the action is words
  in_home "$home" "$host" $action 2>"$top/$n.err" &
  pid=$!
  if ! windows=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null); then
    fail "$what: no box: $(cat "$top/$n.err")"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    continue
  fi
  [ "$(wc -l <<<"$windows")" -eq 1 ] || fail "$what: more than the box is shown"
  grep -qxF "vantor-host: $expected" "$top/$n.err" ||
    fail "$what: stderr does not name it and why: $(cat "$top/$n.err")"
  # Answered as a user does: the box has the focus, Return presses its button.
  xdotool windowfocus --sync "$windows" key Return
  wait "$pid"
  code=$?
  [ "$code" -eq 1 ] || fail "$what: the host ended with $code, not 1"
  # (A sanitizer build adds its own report of suppressions.)
  [ "$(grep -c '^vantor-host:' "$top/$n.err")" -eq 1 ] || fail "$what: more was said: $(cat "$top/$n.err")"
  if [ "$planted" = .config/suite ]; then
    [ -z "$(find "$home" -name com-registry)" ] || fail "$what: a registration store was written"
  fi
  if [ -n "$change" ]; then
    [ "$(cat "$home/$planted")" = "$before" ] || fail "$what: the refused store was changed"
  fi
  [ -z "$(find "$home" -name dvrcfg.ini)" ] || fail "$what: the control's settings were written"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "unusable folders: all checks passed"
