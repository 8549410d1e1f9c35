#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the simulated RE300 card
# on a pseudo-terminal and reads it with `envobench status` through the real
# serial transport, then stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulator prints its device path on its first line and serves until
# it is told to stop.
./build/re300-sim >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: the simulated card did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
port=$(head -n 1 "$work/sim.out")
if [ -z "$port" ]; then
  echo "demo: the simulated card printed no device path" >&2
  exit 1
fi

# A serial-mode agent configuration naming the simulated card's port; every
# other key keeps its default.
cat >"$work/agent.yaml" <<YAML
re300:
  mode: serial
  port: "$port"
YAML

echo "Simulated RE300 card on $port"
echo "+ ./build/envobench status -config agent.yaml"
./build/envobench status -config "$work/agent.yaml"
