#!/usr/bin/env bash
# Draws the CSV table of `envobench fan-sweep` as a PNG chart: both fans'
# measured speed (RPM, left axis) and drive value (PWM, right axis) against the
# requested global fan percentage. Empty fields (a fan not reported, or a speed
# reading marked invalid) are left out of the lines.
#
#   scripts/plot-sweep.sh sweep.csv sweep.png
#
# Installs gnuplot (gnuplot-nox) when it is missing (as root).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "use: $0 SWEEP.csv OUT.png" >&2
  exit 2
fi
csv=$1
png=$2

header="requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out"
if [ ! -r "$csv" ]; then
  echo "plot-sweep: cannot read $csv" >&2
  exit 1
fi
if [ "$(head -n 1 "$csv")" != "$header" ]; then
  echo "plot-sweep: $csv does not start with the fan-sweep header $header" >&2
  exit 1
fi
if [ "$(wc -l <"$csv")" -lt 2 ]; then
  echo "plot-sweep: $csv has no rows" >&2
  exit 1
fi

if ! command -v gnuplot >/dev/null; then
  source "$(dirname "$0")/lib/packages.sh"
  ensure_packages plot-sweep gnuplot-nox >/dev/null
fi

script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'EOF'
csv = ARG1
set terminal pngcairo size 1000,600 noenhanced font ",10"
set output ARG2
set datafile separator comma
set datafile columnheaders
set title "Fan sweep: ".ARG3
set xlabel "requested global fan percentage (%)"
set ylabel "measured speed (RPM)"
set y2label "drive value (PWM)"
set xrange [0:100]
set yrange [0:*]
set y2range [0:*]
set ytics nomirror
set y2tics
set grid xtics ytics
set key top left box opaque
plot csv using "requested_percent":"rpm_in"  axes x1y1 with linespoints lw 2 pt 7 title "rpm in (fan 1)", \
     csv using "requested_percent":"rpm_out" axes x1y1 with linespoints lw 2 pt 5 title "rpm out (fan 2)", \
     csv using "requested_percent":"pwm_in"  axes x1y2 with linespoints lw 1 dt 2 pt 6 ps 1.6 title "pwm in (fan 1)", \
     csv using "requested_percent":"pwm_out" axes x1y2 with linespoints lw 1 dt 2 pt 4 title "pwm out (fan 2)"
EOF
gnuplot -c "$script" "$csv" "$png" "$(basename "$csv")"
