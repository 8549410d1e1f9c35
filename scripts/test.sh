#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Extra
# arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
ctest --preset default -j "$(nproc)" "$@"
