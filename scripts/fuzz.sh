#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET [TARGET...]]     (default 60 s, all five)
#
# Targets: frame_decode exchange_read envelope_parse config_load flag_parse.
# The corpus grows in build-fuzz/corpus/<target> (seeded from fuzz/corpus);
# inputs that break a target land in build-fuzz/artifacts/<target>/, and the
# script then fails. Copy such an input to fuzz/regressions/<target>/ once the
# fault is fixed: fuzz_replay_test replays it in every test run. Each run's
# fuzzing time is added to build-fuzz/fuzz-time.tsv. Installs what is missing
# (as root). Runs at the lowest CPU priority.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Debian 12's clang 14 cannot compile C++23's std::expected from GCC 12's
# library; clang 19 can. libclang-rt-19-dev carries the libFuzzer runtime,
# llvm-19 the symbolizer that turns crash reports into file and line.
clang_version=19
packages=("clang-$clang_version" "libclang-rt-$clang_version-dev" "llvm-$clang_version")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(frame_decode exchange_read envelope_parse config_load flag_parse)

build=build-fuzz
CC=clang-$clang_version CXX=clang++-$clang_version cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DENVOBENCH_FUZZ=ON \
  -DENVOBENCH_TESTS=OFF \
  -DENVOBENCH_WERROR=OFF >/dev/null
nice -n 19 cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# The per-input time limit is wall time: generous, since at the lowest priority
# on a busy machine an input can wait seconds for the processor.
export ASAN_SYMBOLIZER_PATH="/usr/lib/llvm-$clang_version/bin/llvm-symbolizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $t for ${seconds}s"
  start=$(date +%s)
  if ! nice -n 19 "$build/fuzz/fuzz_$t" "$corpus" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 >"$build/fuzz-$t.log" 2>&1; then
    failed+=("$t")
  fi
  printf '%s\t%s\t%s\n' "$t" "$(($(date +%s) - start))" "$(date -Iseconds)" >>"$build/fuzz-time.tsv"
  grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$build/fuzz-$t.log" | sed 's/^/  /' || true
done

echo "fuzz: seconds fuzzed per target so far"
awk -F'\t' '{s[$1] += $2} END {for (t in s) printf "  %-15s %6d\n", t, s[t]}' "$build/fuzz-time.tsv"

if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "fuzz: $t broke; see $build/fuzz-$t.log and $build/artifacts/$t/" >&2
  done
  exit 1
fi
