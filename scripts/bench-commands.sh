#!/usr/bin/env bash
# Measures what the commands cost on their own, against the simulated RE300
# card over a pseudo-terminal and the real serial transport:
#
#   status        CPU time (user + sys) and minor page faults per run, the
#                 medians of many runs by a small fork-and-exec runner, side by
#                 side with envobench without arguments (start-up alone),
#                 /bin/true, an empty statically linked C program and a
#                 one-shot poll by mbpoll (Debian's Modbus master, against a
#                 pseudo-terminal where nobody answers: it opens and configures
#                 its port, sends a request and waits out a 10 ms time-out),
#                 and status through env(1) with and without ENVOBENCH_TRACE
#                 (what the frame trace costs);
#                 then the peak resident set size of one run and, with
#                 valgrind installed, its instruction count (callgrind), which
#                 unlike CPU time does not depend on the machine's load
#   watch-inputs  share of one core at the default interval (1s) over ~20 s,
#                 and how much later than prescribed each poll starts
#   fan-sweep     how much longer than -settle each step takes
#   re300-diag    CPU time per `read`, against status's (when it is built)
#
# Usage: scripts/bench-commands.sh [BUILD_DIR]
# BUILD_DIR holds envobench and re300-sim; without it, scripts/build.sh builds
# build/. WATCH_SECONDS and STATUS_RUNS (41) change the lengths of the runs.
# As root it installs what it measures with (Debian packages time, mbpoll).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 1 ]; then
  build=$1
else
  bash scripts/build.sh programs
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
status_runs=${STATUS_RUNS:-41}

# GNU time reports the peak resident set size of a command; mbpoll is the
# yardstick for the start-up of a one-shot command on a serial port.
source scripts/lib/packages.sh
ensure_packages bench-commands time mbpoll >/dev/null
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

echo "== status"
start_sim status
# The runner, and an empty C program linked statically: what exec costs with
# no dynamic loader and no libraries.
cc -O2 -o "$work/cpu-runner" scripts/lib/cpu-runner.c
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
cc -O2 -static -o "$work/empty-static" "$work/empty.c"
"$envobench" status -config "$work/agent.yaml" >/dev/null  # warm the caches
# "label: median CPU ms, ratio to /bin/true, median minor faults" for a
# command run status_runs times.
# The last measure's median CPU ms is left in $measured.
baseline=""
measured=""
measure() {
  local label=$1 cpu faults
  shift
  read -r cpu faults < <("$work/cpu-runner" "$status_runs" "$@") || true
  if [ -z "$cpu" ]; then
    echo "bench-commands: could not measure $label" >&2
    exit 1
  fi
  [ -n "$baseline" ] || baseline=$cpu
  measured=$cpu
  awk -v label="$label" -v cpu="$cpu" -v base="$baseline" -v faults="$faults" 'BEGIN {
    printf "  %-36s %6.3f ms  %4.2fx /bin/true  %4d minor faults\n", label, cpu, cpu / base, faults
  }'
}
echo "CPU per run (user+sys) and minor page faults, medians of $status_runs runs:"
measure "/bin/true" /bin/true
measure "empty C program, static" "$work/empty-static"
measure "envobench (no arguments)" "$envobench"
measure "envobench status" "$envobench" status -config "$work/agent.yaml"
status_cpu=$measured
# The frame trace: unset, the transport has no tap at all; the two runs through
# env(1) differ only by the variable, so their gap is what tracing costs.
measure "env envobench status" env -u ENVOBENCH_TRACE "$envobench" status -config "$work/agent.yaml"
measure "env ENVOBENCH_TRACE=FILE envobench status" env ENVOBENCH_TRACE="$work/trace.jsonl" "$envobench" status \
  -config "$work/agent.yaml"
measure "mbpoll -1 (one poll, 10 ms time-out)" mbpoll -m rtu -b 115200 -P none -1 -o 0.01 '{pty}'
/usr/bin/time -f '%M %e %R' -o "$work/status.time" "$envobench" status -config "$work/agent.yaml" >/dev/null
read -r rss_kb wall faults <"$work/status.time"
awk -v rss="$rss_kb" -v wall="$wall" -v faults="$faults" 'BEGIN {
  printf "peak RSS: %.1f MB (%d KiB); page faults: %d; wall time of one run: %.2f s\n", rss / 1024, rss, faults, wall
}'
if command -v valgrind >/dev/null; then
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$envobench" status -config "$work/agent.yaml" >/dev/null 2>"$work/callgrind.err" ||
    echo "bench-commands: the callgrind run failed" >&2
  sed -n 's/.*Collected : \([0-9]*\).*/instructions of one run (callgrind): \1/p' "$work/callgrind.err"
fi

# re300-diag: one read by name against the same card, measured in the same
# run as status; the target is at most twice status's CPU per run. `list`
# reads no configuration and touches no card: what re300-diag's start costs.
# status is measured again and its two figures averaged, so that a change of
# the machine's load weighs on both sides of the ratio.
diag=$build/re300-diag
if [ -x "$diag" ]; then
  echo "== re300-diag read"
  "$diag" read -config "$work/agent.yaml" GetTemperatureRequest >/dev/null  # warm the caches
  echo "CPU per run (user+sys) and minor page faults, medians of $status_runs runs:"
  measure "re300-diag list" "$diag" list
  measure "re300-diag read GetTemperatureRequest" "$diag" read -config "$work/agent.yaml" GetTemperatureRequest
  diag_cpu=$measured
  measure "envobench status" "$envobench" status -config "$work/agent.yaml"
  status_cpu=$(awk -v a="$status_cpu" -v b="$measured" 'BEGIN { print (a + b) / 2 }')
  awk -v d="$diag_cpu" -v s="$status_cpu" 'BEGIN {
    r = d / s
    printf "CPU per run: re300-diag read %s ms = %.2f x status (target <= 2: %s)\n", d, r, r <= 2 ? "met" : "MISSED"
  }'
  if command -v valgrind >/dev/null; then
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-diag.out" \
      "$diag" read -config "$work/agent.yaml" GetTemperatureRequest >/dev/null 2>"$work/callgrind-diag.err" ||
      echo "bench-commands: the callgrind run of re300-diag failed" >&2
    sed -n 's/.*Collected : \([0-9]*\).*/instructions of one read (callgrind): \1/p' "$work/callgrind-diag.err"
  fi
fi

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
