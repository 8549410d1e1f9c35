#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh made in build-pkg/:
#  - the package of this machine's architecture is installed with apt (which
#    fetches any missing dependency), the installed /usr/bin/envobench reads the
#    installed /usr/bin/re300-sim with `status`, the installed manual pages
#    render, the installed bash completions complete, the installed commission
#    writes its HTML report from the installed template, and the package is
#    removed again (kept with --keep; left alone if it was installed before);
#  - the arm64 package is unpacked into a temporary directory and its envobench
#    reads its re300-sim under qemu user emulation, with the arm64 libraries
#    that multiarch installed.
# Run as root, after scripts/package.sh.
#
#   scripts/check-packages.sh [--keep] [ARCH...]     (default: amd64 arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/sim.sh

keep=false
if [ "${1:-}" = "--keep" ]; then
  keep=true
  shift
fi
arches=("$@")
((${#arches[@]})) || arches=(amd64 arm64)
wants() { [[ " ${arches[*]} " == *" $1 "* ]]; }

out=build-pkg
native=$(dpkg --print-architecture)
native_deb=$(ls "$out"/envobench_*_"$native".deb 2>/dev/null | head -n 1 || true)
arm64_deb=$(ls "$out"/envobench_*_arm64.deb 2>/dev/null | head -n 1 || true)
for arch in "${arches[@]}"; do
  if ! ls "$out"/envobench_*_"$arch".deb >/dev/null 2>&1; then
    echo "check-packages: run scripts/package.sh $arch first (no $arch .deb in $out/)" >&2
    exit 1
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "check-packages: installing a package needs root" >&2
  exit 1
fi

work=$(mktemp -d)
installed_here=false
cleanup() {
  sim_stop
  if $installed_here && ! $keep; then
    dpkg -r envobench >/dev/null
    echo "removed the envobench package"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "check-packages: $*" >&2
  exit 1
}

# status_against LABEL SIM [SIM-ARGS...] -- ENVOBENCH [ARGS...]
# Starts the simulator, runs `envobench status` against it and checks the line.
status_against() {
  local label=$1
  shift
  local sim=()
  while [ "$1" != "--" ]; do sim+=("$1"); shift; done
  shift
  sim_start "${sim[0]}" "$work" "${sim[@]:1}"
  local line
  line=$("$@" status -config "$work/agent.yaml") || fail "$label: envobench status failed"
  sim_stop
  echo "$label: $line"
  case "$line" in
    "status: relay_power="*" relay_heater="*" fan_rpm=["*"] fan_pwm=["*"]") ;;
    *) fail "$label: unexpected status line" ;;
  esac
}

if wants "$native"; then
  echo "== $native_deb"
  dpkg-deb --field "$native_deb" Package Version Architecture Depends
  if ! dpkg-query -W -f='${Status}' envobench 2>/dev/null | grep -q 'install ok installed'; then
    installed_here=true
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "./$native_deb" >/dev/null
  [ "$(command -v envobench)" = /usr/bin/envobench ] || fail "envobench is not /usr/bin/envobench"
  [ -x /usr/bin/re300-sim ] || fail "re300-sim is not installed in /usr/bin"
  status_against "installed $native" /usr/bin/re300-sim -- /usr/bin/envobench
  for program in envobench re300-sim re300-diag; do
    page=$(MANWIDTH=80 man "$program" 2>"$work/man.err") || fail "man $program failed: $(cat "$work/man.err")"
    [ -s "$work/man.err" ] && fail "man $program complained: $(cat "$work/man.err")"
    grep -q "^NAME" <<<"$page" || fail "the installed manual page of $program has no NAME"
    echo "installed $native: man $program renders $(wc -l <<<"$page") lines"
    # The completion as bash-completion loads it, on demand by the program's name.
    completion=/usr/share/bash-completion/completions/$program
    [ -r "$completion" ] || fail "$completion is missing"
    words=$(bash -c 'source "$1"; f=$(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
      COMP_WORDS=("$2" "$3"); COMP_CWORD=1; "$f"; echo "${COMPREPLY[*]}"' _ "$completion" "$program" "")
    [ -n "$words" ] || fail "the installed completion of $program offers nothing"
    echo "installed $native: $program <TAB> offers $words"
  done
  [ "$(bash -c 'source /usr/share/bash-completion/completions/envobench
    COMP_WORDS=(envobench relay-temporary -relay ""); COMP_CWORD=3; _envobench; echo "${COMPREPLY[*]}"')" = "power heater" ] ||
    fail "the installed completion does not offer the relays"
  # The installed program finds the report's template the package installed.
  [ -r /usr/share/envobench/commission-report.html.mustache ] || fail "the commission report's template is missing"
  sim_start /usr/bin/re300-sim "$work"
  mkdir -p "$work/reports"
  /usr/bin/envobench commission -config "$work/agent.yaml" -confirm -only card,probe -report "$work/reports" >/dev/null ||
    fail "installed $native: commission -only card,probe failed"
  sim_stop
  ls "$work"/reports/commission-*.html >/dev/null 2>&1 || fail "installed $native: commission wrote no HTML report"
  echo "installed $native: commission wrote $(ls "$work/reports" | tr '\n' ' ')"
fi

if wants arm64; then
  echo "== $arm64_deb"
  dpkg-deb --field "$arm64_deb" Package Version Architecture Depends
  [ "$(dpkg-deb --field "$arm64_deb" Architecture)" = arm64 ] || fail "$arm64_deb is not for arm64"
  qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64) ||
    fail "qemu user emulation is missing (scripts/setup-arm64.sh installs it)"
  dpkg-deb -x "$arm64_deb" "$work/arm64"
  for bin in envobench re300-sim; do
    readelf -h "$work/arm64/usr/bin/$bin" | grep -q 'Machine: *AArch64' ||
      fail "$bin in $arm64_deb is not an arm64 program"
  done
  status_against "unpacked arm64 under qemu" "$qemu" "$work/arm64/usr/bin/re300-sim" -- \
    "$qemu" "$work/arm64/usr/bin/envobench"
fi
echo "check-packages: the packages are good (${arches[*]})"
