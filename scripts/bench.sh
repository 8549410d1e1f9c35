#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release, benchmarks on) and runs each.
# Extra arguments go to every benchmark program (for example
# --benchmark_filter=Decode or --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."

# Benchmark targets, one a line; add new benchmark programs here.
benchmarks=(
  re300_link_bench
)

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DENVOBENCH_BENCHMARKS=ON -DENVOBENCH_TESTS=OFF >/dev/null
cmake --build build-bench --target "${benchmarks[@]}"

for name in "${benchmarks[@]}"; do
  program=$(find build-bench -type f -name "$name" -perm -u+x | head -n 1)
  if [ -z "$program" ]; then
    echo "bench.sh: $name was not built" >&2
    exit 1
  fi
  echo "== $name"
  "$program" "$@"
done
