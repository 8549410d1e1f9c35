#!/usr/bin/env bash
# Configures and builds everything into build/ (build/envobench, build/re300-sim).
# Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DENVOBENCH_WERROR="$werror" "$@" >/dev/null
cmake --build build
