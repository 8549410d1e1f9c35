#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET [TARGET...]]     (default 60 s, every target)
#
# The targets are those of fuzz/targets.h (CMake writes their names to
# build-fuzz/fuzz/targets.txt); CMake preset `fuzz` configures the build.
# The corpus grows in build-fuzz/corpus/<target> (seeded from fuzz/corpus);
# after each run the inputs that reach code (edges, hit counts aside) that
# the stored corpus does not are merged into fuzz/corpus/<target>, so the
# next run (and the replay test) starts from there: commit them. Inputs that break a target land in
# build-fuzz/artifacts/<target>/, and the
# script then fails. Copy such an input to fuzz/regressions/<target>/ once the
# fault is fixed: fuzz_replay_test replays it in every test run. Each run's
# fuzzing time is added to build-fuzz/fuzz-time.tsv, and a broken target's
# report (the sanitizer's or the property's message with its stack) is
# printed, so that a CI log shows what broke. ENVOBENCH_FUZZ_SEED fixes
# libFuzzer's random seed (CI sets it): a run from the same tree and corpus
# then mutates the same way, so a fault it finds is found again by a rerun.
# Installs what is missing (as root). Runs at the lowest CPU priority.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/lib/packages.sh

# Debian 12's clang 14 cannot compile C++23's std::expected from GCC 12's
# library; clang 19 (named in the preset) can. libclang-rt-19-dev carries the
# libFuzzer runtime, llvm-19 the symbolizer that turns crash reports into file
# and line.
clang_version=19
ensure_packages fuzz "clang-$clang_version" "libclang-rt-$clang_version-dev" "llvm-$clang_version"

seconds=${1:-60}
shift || true
targets=("$@")

build=build-fuzz
cmake --preset fuzz >/dev/null
if ((${#targets[@]})); then
  nice -n 19 cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
else
  nice -n 19 cmake --build --preset fuzz
  mapfile -t targets <"$build/fuzz/targets.txt"
fi

# The per-input time limit is wall time: generous, since at the lowest priority
# on a busy machine an input can wait seconds for the processor.
export ASAN_SYMBOLIZER_PATH="/usr/lib/llvm-$clang_version/bin/llvm-symbolizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
seed=()
[ -n "${ENVOBENCH_FUZZ_SEED:-}" ] && seed=(-seed="$ENVOBENCH_FUZZ_SEED")

# The part of a target's log that tells what broke: from the first report
# line (a sanitizer's, libFuzzer's own, or a broken property's "fuzz TARGET: ...")
# on, at most 80 lines.
print_report() {
  local log=$1
  echo "---- $log" >&2
  awk '/^==[0-9]+==|^[A-Za-z]*Sanitizer|ERROR: libFuzzer|^fuzz [a-z_]*: |runtime error:|^SUMMARY:|^artifact_prefix|Test unit written/ {on = 1}
       on && n < 80 {print; n++}' "$log" >&2
  echo "----" >&2
}

# Inputs up to 8 KiB: without -max_len libFuzzer stays at 4 KiB (or the
# largest seed), and frame_decode could never build a frame around a payload
# beyond the 4096-byte limit. A target with a dictionary (fuzz/dict/<target>.dict,
# written by fuzz/make_seeds.py: configuration keys, URL pieces, the schema's
# request and field names) is given it.
max_len=8192

failed=()
for t in "${targets[@]}"; do
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: $t for ${seconds}s"
  start=$(date +%s)
  if ! nice -n 19 "$build/fuzz/fuzz_$t" "$corpus" "fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len="$max_len" "${dict[@]}" -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "${seed[@]}" >"$build/fuzz-$t.log" 2>&1; then
    failed+=("$t")
  fi
  printf '%s\t%s\t%s\n' "$t" "$(($(date +%s) - start))" "$(date -Iseconds)" >>"$build/fuzz-time.tsv"
  grep -E '^stat::number_of_executed_units|^#[0-9]+[[:space:]]+DONE' "$build/fuzz-$t.log" | sed 's/^/  /' || true
  if [[ ! " ${failed[*]} " =~ " $t " ]]; then
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    nice -n 19 "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 -max_len="$max_len" "fuzz/corpus/$t" "$corpus" >"$build/fuzz-$t-merge.log" 2>&1 || true
    echo "  merged into fuzz/corpus/$t: $(($(find "fuzz/corpus/$t" -type f | wc -l) - before)) inputs"
  fi
done

echo "fuzz: seconds fuzzed per target so far"
awk -F'\t' '{s[$1] += $2} END {for (t in s) printf "  %-15s %6d\n", t, s[t]}' "$build/fuzz-time.tsv"

if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "fuzz: $t broke; see $build/fuzz-$t.log and $build/artifacts/$t/" >&2
    print_report "$build/fuzz-$t.log"
  done
  exit 1
fi
