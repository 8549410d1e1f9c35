#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (CMake preset `sanitizers`) and runs the whole test suite there.
# Any memory error, leak or undefined behaviour stops the test that hit it, so
# ctest reports it as failed. The test preset sets ASAN_OPTIONS and
# UBSAN_OPTIONS, which the test programs and the programs they start inherit.
# Extra arguments go to ctest (for example -R frame).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset sanitizers >/dev/null
cmake --build --preset sanitizers
ctest --preset sanitizers -j "$(nproc)" "$@"
