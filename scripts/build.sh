#!/usr/bin/env bash
# Installs what is missing, configures build/ (CMake preset `default`) and
# builds with the build preset given (default: `default`, everything; the demo
# uses `programs`, envobench, re300-diag and re300-sim alone). Under CI warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset default -DENVOBENCH_WERROR="$werror" >/dev/null
cmake --build --preset "${1:-default}"
