# Starts and stops a simulated RE300 card for the scripts that drive envobench
# against it. Source this file, then:
#   sim_start SIM_BINARY WORK_DIR   starts the simulator, sets SIM_PID and SIM_PORT
#                                   and writes WORK_DIR/agent.yaml naming the port
#   sim_stop                        stops it (safe to call twice; use in a trap)
# Extra arguments after WORK_DIR go to the simulator.

SIM_PID=""
SIM_PORT=""

sim_start() {
  local sim=$1 work=$2
  shift 2
  # The simulator prints its device path on its first line and serves until
  # it is told to stop.
  "$sim" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  SIM_PID=$!
  local _
  for _ in $(seq 300); do
    [ -s "$work/sim.out" ] && break
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
      echo "the simulated card did not start:" >&2
      cat "$work/sim.err" >&2
      SIM_PID=""
      return 1
    fi
    sleep 0.1
  done
  SIM_PORT=$(head -n 1 "$work/sim.out")
  if [ -z "$SIM_PORT" ]; then
    echo "the simulated card printed no device path" >&2
    return 1
  fi
  # A serial-mode agent configuration naming the simulated card's port; every
  # other key keeps its default.
  cat >"$work/agent.yaml" <<YAML
re300:
  mode: serial
  port: "$SIM_PORT"
YAML
}

sim_stop() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=""
}
