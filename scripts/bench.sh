#!/usr/bin/env bash
# Builds every benchmark in build-bench/ (CMake preset `benchmarks`: Release,
# benchmarks on) and runs each. Extra arguments go to every benchmark program
# (for example --benchmark_filter=Decode or --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset benchmarks >/dev/null
cmake --build --preset benchmarks

# CMake lists every benchmark program it defined, one path a line.
mapfile -t programs <build-bench/benchmarks.txt
if ((${#programs[@]} == 0)); then
  echo "bench.sh: build-bench/benchmarks.txt names no benchmark" >&2
  exit 1
fi
for program in "${programs[@]}"; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
