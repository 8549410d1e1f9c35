#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there. Any memory error, leak or
# undefined behaviour stops the test that hit it, so ctest reports it as failed.
# Extra arguments go to ctest (for example -R frame).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build-asan
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DENVOBENCH_SANITIZE=ON \
  -DENVOBENCH_WERROR=OFF >/dev/null
cmake --build "$build"

# Sanitizer reports carry a stack trace; the test binaries and the programs
# they start (envobench, re300-sim) inherit these settings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
