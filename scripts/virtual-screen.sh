# Sourced by the session scripts. start_virtual_screen SIZE: without DISPLAY, starts Xvfb on
# the first free display with a screen of SIZE (WxH), adds it to the caller's `pids` and waits
# until it answers; then chooses Qt's X11 platform unless another was asked for, and gives
# Qt a runtime folder inside the caller's `work` folder when the desktop has none.
start_virtual_screen() {
  if [ -z "${DISPLAY:-}" ]; then
    local display=99
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
      display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=:$display
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
}

# wait_or_screenshot LABEL PID FILE DELAY: with FILE set, saves the screen to FILE after DELAY
# seconds and ends PID; then waits for PID to end.
wait_or_screenshot() {
  if [ -n "$3" ]; then
    sleep "$4"
    import -window root "$3"
    echo "$1: screen saved to $3"
    kill "$2"
  fi
  wait "$2" || true
}
