#!/usr/bin/env bash
# Installs what is missing, builds envobench, re300-diag and re300-sim (and
# only what they need; scripts/test.sh builds the tests), starts the simulated RE300 card
# on a pseudo-terminal and reads it with `envobench status` through the real
# serial transport, then stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh programs
source scripts/lib/sim.sh

work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sim_start ./build/re300-sim "$work"
echo "Simulated RE300 card on $SIM_PORT"
echo "+ ./build/envobench status -config agent.yaml"
./build/envobench status -config "$work/agent.yaml"
# envobench has no version flag; the three programs share the package's version.
echo "+ ./build/re300-diag --version"
./build/re300-diag --version
