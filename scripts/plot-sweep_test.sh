#!/usr/bin/env bash
# Tests scripts/plot-sweep.sh: a sweep table, with the empty fields that a
# missing fan or an invalid reading leaves, becomes a PNG; a file that is not a
# fan-sweep table, or has no rows, is refused without writing one.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_refusal NAME CSV-TEXT MESSAGE-PART
expect_refusal() {
  local name=$1 text=$2 want=$3
  printf '%s' "$text" >"$work/$name.csv"
  local err
  if err=$(bash "$here/plot-sweep.sh" "$work/$name.csv" "$work/$name.png" 2>&1 >/dev/null); then
    fail "$name: accepted"
  fi
  [[ "$err" == *"$want"* ]] || fail "$name: message \"$err\" lacks \"$want\""
  [ -e "$work/$name.png" ] && fail "$name: wrote a PNG"
}

header="requested_percent,elapsed_seconds,rpm_in,rpm_out,pwm_in,pwm_out"

cat >"$work/sweep.csv" <<CSV
$header
20,2.001,540,,20.0000,
40,4.003,,1090,40.0000,40.0000
60,6.004,1700,1650,60.0000,60.0000
CSV
if ! bash "$here/plot-sweep.sh" "$work/sweep.csv" "$work/sweep.png"; then
  fail "sweep: the script failed"
elif [ "$(head -c 8 "$work/sweep.png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "sweep: the output is not a PNG"
fi

expect_refusal wrong-header $'percent,rpm\n20,540\n' "does not start with the fan-sweep header"
expect_refusal no-rows "$header"$'\n' "has no rows"
expect_refusal empty "" "does not start with the fan-sweep header"

if ! err=$(bash "$here/plot-sweep.sh" "$work/missing.csv" "$work/missing.png" 2>&1); then
  [[ "$err" == *"cannot read"* ]] || fail "missing: message \"$err\""
else
  fail "missing: accepted"
fi

((failures == 0)) || exit 1
echo "plot-sweep: all cases passed"
