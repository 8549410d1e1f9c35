#!/usr/bin/env bash
# Measures what the commands cost on their own, against the simulated RE300
# card over a pseudo-terminal and the real serial transport:
#
#   start-up      CPU time (user + sys) and minor page faults per run of
#                 envobench status, envobench without arguments (start-up
#                 alone), re300-diag list and re300-diag read (when it is
#                 built), side by side with /bin/true, an empty statically
#                 linked C program and a one-shot poll by mbpoll (Debian's
#                 Modbus master, against a pseudo-terminal where nobody
#                 answers: it opens and configures its port, sends a request
#                 and waits out a 10 ms time-out), and status through env(1)
#                 with and without ENVOBENCH_TRACE (what the frame trace
#                 costs). Each program file is first dropped from the page
#                 cache, then a small fork-and-exec runner runs every command
#                 once per round, in a new order each round, and the script
#                 prints the medians and the medians of the ratios within a
#                 round (to /bin/true; status to mbpoll; read to status);
#                 then the peak resident set size of one status run and the
#                 instructions (callgrind) of status, re300-diag list and
#                 re300-diag read, which unlike CPU time do not depend on the
#                 machine's load; then each target, MET or MISSED
#   watch-inputs  share of one core at the default interval (1s) over ~20 s,
#                 and how much later than prescribed each poll starts
#   fan-sweep     how much longer than -settle each step takes
#
# Usage: scripts/bench-commands.sh [BUILD_DIR]
# BUILD_DIR holds envobench, re300-sim and re300-diag; without it,
# scripts/build.sh builds build/. WATCH_SECONDS and ROUNDS (41) change the
# lengths of the runs. As root it installs what it measures with (Debian
# packages time, mbpoll, valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 1 ]; then
  build=$1
else
  bash scripts/build.sh programs
  cmake --build build --target re300-diag
  build=build
fi
envobench=$build/envobench
sim=$build/re300-sim
for program in "$envobench" "$sim"; do
  if [ ! -x "$program" ]; then
    echo "bench-commands: $program is missing; build it first" >&2
    exit 1
  fi
done

watch_seconds=${WATCH_SECONDS:-20}
rounds=${ROUNDS:-41}

# GNU time reports the peak resident set size of a command; mbpoll is the
# yardstick for the start-up of a one-shot command on a serial port; valgrind
# counts instructions.
source scripts/lib/packages.sh
ensure_packages bench-commands time mbpoll valgrind >/dev/null
source scripts/lib/sim.sh

work=$(mktemp -d)
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts the simulated card with its request log in $work/$1.jsonl and writes
# $work/agent.yaml naming its device (default link settings otherwise).
start_sim() {
  local name=$1
  shift
  sim_stop
  sim_start "$sim" "$work" -log "$work/$name.jsonl" "$@"
}

# Seconds since the epoch, with nanoseconds, of RFC 3339 timestamps read one a
# line.
epoch_seconds() {
  while read -r stamp; do date -d "$stamp" +%s.%N; done
}

# The "time" fields of the lines of a request log whose cmd is $2.
request_times() {
  sed -n "s/^{\"time\":\"\\([^\"]*\\)\",\"cmd\":$2,.*/\\1/p" "$1"
}

# Summary of numbers (ms) read one a line: "label: median, mean, max (n)".
stats() {
  sort -g | awk -v label="$1" '
    { v[NR] = $1; sum += $1 }
    END {
      if (NR == 0) { print label ": no values"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: median %.2f ms, mean %.2f ms, max %.2f ms (%d)\n", label, m, sum / NR, v[NR], NR
    }'
}

# Children's CPU seconds (user + sys) from the shell builtin `times`, whose
# second line reads "0m0.012s 0m0.008s". The builtin must run in the shell
# that waited for the children, not in a pipeline's subshell.
children_cpu() {
  times >"$work/times"
  tail -n 1 "$work/times" | awk '{
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%.6f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2]
  }'
}

echo "== start-up: status, re300-diag and their yardsticks"
start_sim status
# The runner, and an empty C program linked statically: what exec costs with
# no dynamic loader and no libraries.
cc -O2 -Wall -o "$work/cpu-runner" scripts/lib/cpu-runner.c
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
cc -O2 -static -o "$work/empty-static" "$work/empty.c"

# The programs measured side by side: a label, then the command. The frame
# trace: unset, the transport has no tap at all; the two runs through env(1)
# differ only by the variable, so their gap is what tracing costs. mbpoll
# polls a pseudo-terminal where nobody answers and waits out a 10 ms time-out.
diag=$build/re300-diag
labels=() commands=()
add() {
  labels+=("$1")
  shift
  ((${#commands[@]} == 0)) || commands+=(--)
  commands+=("$@")
}
add "/bin/true" /bin/true
add "empty C program, static" "$work/empty-static"
add "envobench (no arguments)" "$envobench"
add "envobench status" "$envobench" status -config "$work/agent.yaml"
add "env envobench status" env -u ENVOBENCH_TRACE "$envobench" status -config "$work/agent.yaml"
add "env ENVOBENCH_TRACE=FILE envobench status" env ENVOBENCH_TRACE="$work/trace.jsonl" "$envobench" status \
  -config "$work/agent.yaml"
add "mbpoll -1 (one poll, 10 ms time-out)" mbpoll -m rtu -b 115200 -P none -1 -o 0.01 '{pty}'
if [ -x "$diag" ]; then
  add "re300-diag list" "$diag" list
  add "re300-diag read GetTemperatureRequest" "$diag" read -config "$work/agent.yaml" GetTemperatureRequest
else
  echo "bench-commands: $diag is not built; its figures and targets are left out" >&2
fi

# How a file got into the page cache changes how its pages fault in (a file
# the linker has just written faults less than one read back from disk), so
# every program file is dropped from the page cache first (posix_fadvise
# DONTNEED through dd's nocache flag); the runner's first round, which it does
# not report, then brings each back the way exec reads it.
files=(/bin/true "$work/empty-static" "$envobench" "$(command -v env)" "$(command -v mbpoll)")
[ -x "$diag" ] && files+=("$diag")
# KiB of FILE... in the page cache (util-linux's fincore), or nothing.
resident() {
  command -v fincore >/dev/null || return 0
  fincore --bytes --noheadings --output RES "$@" 2>/dev/null | awk '{ s += $1 } END { printf "%d", s / 1024 }' || true
}
before=$(resident "${files[@]}")
for file in "${files[@]}"; do
  dd if="$file" iflag=nocache count=0 status=none || echo "bench-commands: could not evict $file" >&2
done
echo "page cache: ${#files[@]} program files evicted (resident ${before:-?} KiB before, $(resident "${files[@]}") KiB after), then warmed by one unmeasured round"

"$work/cpu-runner" "$rounds" "${commands[@]}" >"$work/runs"
# Per command: the median CPU ms and minor faults of its runs, and the median
# of its ratio to /bin/true in the same round. Pairs: the median of the
# ratios status / mbpoll and diag read / status, round by round. Writes the
# figures that the targets read to $work/figures ("key value").
printf '%s\n' "${labels[@]}" >"$work/labels"
awk -v figures="$work/figures" '
  function median(a, n,    i, j, t, b) {
    for (i = 1; i <= n; i++) b[i] = a[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && b[j - 1] > b[j]; j--) { t = b[j]; b[j] = b[j - 1]; b[j - 1] = t }
    return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
  }
  # ratio(I, J): median over the rounds of command I CPU / command J CPU.
  function ratio(i, j,    r, n, v) {
    n = 0
    for (r = 1; r <= rounds; r++) if (cpu[r, j] > 0) v[++n] = cpu[r, i] / cpu[r, j]
    return n ? median(v, n) : 0
  }
  FILENAME == ARGV[1] { label[commands++] = $0; next }
  { cpu[$1, $2] = $3; faults[$1, $2] = $4; if ($1 > rounds) rounds = $1 }
  END {
    printf "CPU per run (user+sys) and minor page faults, medians of %d interleaved rounds;\n", rounds
    printf "ratios are the medians of the ratios within each round:\n"
    for (i = 0; i < commands; i++) {
      for (r = 1; r <= rounds; r++) { c[r] = cpu[r, i]; f[r] = faults[r, i] }
      rt[i] = ratio(i, 0)
      printf "  %-42s %6.3f ms  %5.2fx /bin/true  %4d minor faults\n", label[i], median(c, rounds), rt[i], median(f, rounds)
      if (label[i] == "envobench status") status = i
      if (label[i] ~ /^mbpoll/) mbpoll = i
      if (label[i] == "re300-diag list") list = i
      if (label[i] ~ /^re300-diag read/) read = i
    }
    print "status_per_mbpoll " ratio(status, mbpoll) > figures
    printf "  envobench status / mbpoll -1: %.2fx\n", ratio(status, mbpoll)
    if (read != "") {
      print "read_per_status " ratio(read, status) > figures
      print "list_per_true " rt[list] > figures
      printf "  re300-diag read / envobench status: %.2fx\n", ratio(read, status)
    }
  }' "$work/labels" "$work/runs"

/usr/bin/time -f '%M %e %R' -o "$work/status.time" "$envobench" status -config "$work/agent.yaml" >/dev/null
read -r rss_kb wall faults <"$work/status.time"
awk -v rss="$rss_kb" -v wall="$wall" -v faults="$faults" 'BEGIN {
  printf "peak RSS of status: %.1f MB (%d KiB); page faults: %d; wall time of one run: %.2f s\n", rss / 1024, rss, faults, wall
}'

# Instructions of one run (callgrind), which unlike CPU time do not depend on
# the machine's load. Leaves the count in $work/figures under KEY.
instructions() {
  local key=$1 label=$2
  shift 2
  if ! valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
    >/dev/null 2>"$work/callgrind.err"; then
    echo "bench-commands: the callgrind run of $label failed" >&2
  fi
  local count
  count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.err")
  [ -n "$count" ] || return 0
  echo "$key $count" >>"$work/figures"
  awk -v label="$label" -v n="$count" 'BEGIN { printf "  %-42s %9d (%.2f M)\n", label, n, n / 1e6 }'
}
echo "Instructions of one run (callgrind):"
instructions status_instructions "envobench status" "$envobench" status -config "$work/agent.yaml"
if [ -x "$diag" ]; then
  instructions list_instructions "re300-diag list" "$diag" list
  instructions read_instructions "re300-diag read GetTemperatureRequest" \
    "$diag" read -config "$work/agent.yaml" GetTemperatureRequest
fi

# The targets, each MET or MISSED (or not measured): TEST on the figure v of
# KEY, which is printed divided by SCALE in FORMAT.
echo "== targets"
target() {
  local what=$1 key=$2 test=$3 format=$4 scale=${5:-1}
  awk -v what="$what" -v key="$key" -v format="$format" -v scale="$scale" "
    \$1 == key { v = \$2; found = 1 }
    END {
      if (!found) { printf \"  %-48s not measured\\n\", what; exit }
      printf \"  %-48s %-14s %s\\n\", what, sprintf(format, v / scale), ($test) ? \"MET\" : \"MISSED\"
    }" "$work/figures"
}
target "status not behind mbpoll -1 (CPU, same run)" status_per_mbpoll "v <= 1" "%.2fx mbpoll"
target "status at most 752 k instructions" status_instructions "v <= 752000" "%.0f k" 1000
target "re300-diag read at most 1.3x status's CPU" read_per_status "v <= 1.3" "%.2fx status"
target "re300-diag read under 2 M instructions" read_instructions "v < 2000000" "%.2f M" 1000000
target "re300-diag list at most 2x /bin/true's CPU" list_per_true "v <= 2" "%.2fx true"

echo "== watch-inputs (default interval 1s, ${watch_seconds}s)"
start_sim watch
cpu=$(
  "$envobench" watch-inputs -config "$work/agent.yaml" >"$work/watch.out" &
  watch_pid=$!
  sleep "$watch_seconds"
  kill -INT "$watch_pid"
  wait "$watch_pid"
  children_cpu
)
awk -v cpu="$cpu" -v secs="$watch_seconds" 'BEGIN {
  printf "CPU: %.1f ms over %d s = %.3f%% of one core\n", cpu * 1000, secs, cpu * 100 / secs
}'
sim_stop
# Each poll starts with its status request (cmd 67); its line is stamped when
# its reads are done. The pause runs from one line's stamp to the next poll's
# status request.
tail -n +2 "$work/watch.out" | cut -d, -f1 | epoch_seconds >"$work/watch.lines"
request_times "$work/watch.jsonl" 67 | epoch_seconds >"$work/watch.starts"
paste "$work/watch.starts" "$work/watch.lines" | awk -v interval=1 '
  NF == 2 && NR > 1 { printf "%.3f\n", ($1 - prevLine - interval) * 1000 }
  NF == 2 { prevLine = $2 }' | stats "pause beyond the 1s interval"
paste "$work/watch.starts" "$work/watch.lines" | awk 'NF == 2 { printf "%.3f\n", ($2 - $1) * 1000 }' |
  stats "poll (status and share exchanges)"

echo "== fan-sweep (-settle 500ms, 10 steps)"
start_sim sweep -fan-lag 0 -fan-noise 0
"$envobench" fan-sweep -config "$work/agent.yaml" -confirm -start 10 -end 100 -step 10 -settle 500ms \
  >"$work/sweep.out"
sim_stop
# Rows: elapsed seconds at each measurement. Log: each step's speed command
# (cmd 19) and status request (cmd 67) as the card received them; the last
# speed command is the restore.
tail -n +2 "$work/sweep.out" | cut -d, -f2 >"$work/sweep.elapsed"
request_times "$work/sweep.jsonl" 19 | head -n -1 | epoch_seconds >"$work/sweep.sent"
request_times "$work/sweep.jsonl" 67 | epoch_seconds >"$work/sweep.measured"
paste "$work/sweep.sent" "$work/sweep.measured" | awk -v settle=0.5 '
  NF == 2 { printf "%.3f\n", ($2 - $1 - settle) * 1000 }' | stats "speed command to status request, beyond -settle"
awk -v settle=0.5 'NR > 1 { printf "%.3f\n", ($1 - prev - settle) * 1000 } { prev = $1 }' "$work/sweep.elapsed" |
  stats "row to row, beyond -settle"
