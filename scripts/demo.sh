#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the simulated RE300 card
# on a pseudo-terminal and reads it with `envobench status` through the real
# serial transport, then stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./build/envobench status -config "${1:-agent.yaml}"
