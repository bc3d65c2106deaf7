# Sourced by the session scripts, which set `password`, `work` and `pids` first.
# start_device PROGRAM CHANNELS FIRST_PORT [ARGS...]: starts a simulated device on 127.0.0.1
# on the first free ports from FIRST_PORT on (command port, stream port + 1, file port + 2),
# with the session's password, adds it to `pids` and sets `device_port`.
# wait_listening PORT...: waits until each port listens (a simulator listens once it has made
# its clip, which takes a few seconds).
free_port_triple() {
  local port
  for port in $(seq "$1" 3 "$(($1 + 300))"); do
    if ! ss -Htln "sport = :$port or sport = :$((port + 1)) or sport = :$((port + 2))" | grep -q .; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
start_device() {
  device_port=$(free_port_triple "$3")
  SIM_DEVICE_PASSWORD=$password "$1" --bind 127.0.0.1 --port "$device_port" --channels "$2" \
    "${@:4}" >"$work/sim-$device_port.log" 2>&1 &
  pids+=($!)
}
wait_listening() {
  local port
  for port in "$@"; do
    for _ in $(seq 300); do
      ss -Htln "sport = :$port" | grep -q . && break
      sleep 0.1
    done
  done
}
