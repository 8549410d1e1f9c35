#!/usr/bin/env bash
# The bench on an emulated totem: an arm64 Debian 12 userland booted by
# qemu-system-aarch64 (software emulation, no KVM needed), the project's arm64
# package installed in it with apt, and simulated cards (build/re300-sim, on
# this machine) on the far side of emulated FTDI USB serial adapters that the
# hypervisor plugs, unplugs and replugs. Each case runs envobench or
# re300-diag in the guest and checks the simulated cards' request logs and
# final states here.
#
# The userland (kernel, udev, the package's libraries in apt's cache) is
# built once with mmdebstrap and kept under ENVOBENCH_TOTEM_CACHE (default
# /var/cache/envobench-totem), keyed by what went into it. Exits 77 with one
# line saying why where this machine cannot run it (not root, no
# binfmt_misc for the arm64 userland's maintainer scripts). Prints the time
# of each stage and closes with "N passed, N failed".
#
#   scripts/test-totem.sh [CASE...]    (default: every case)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "test-totem: SKIPPED: building the arm64 userland needs root" >&2
  exit 77
fi
bash scripts/setup.sh
bash scripts/setup-arm64.sh
bash scripts/setup-totem.sh

binfmt=/proc/sys/fs/binfmt_misc
register_binfmt() {
  [ -e "$binfmt/qemu-aarch64" ] && return 0
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || return 1
  fi
  [ -e "$binfmt/qemu-aarch64" ] && return 0
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register"
}
if ! register_binfmt; then
  echo "test-totem: SKIPPED: cannot register qemu-aarch64 with binfmt_misc, which building the arm64 userland needs" >&2
  exit 77
fi

source scripts/lib/totem.sh

stage_start=$SECONDS
stage() {
  echo "test-totem: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

# ---- what goes into the guest ----
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
if [ ! -x build/re300-sim ] || [ "${ENVOBENCH_TOTEM_BUILD:-1}" = 1 ]; then
  cmake --preset default -DENVOBENCH_WERROR="$werror" >/dev/null
  cmake --build --preset programs
fi
sim=$repo/build/re300-sim
if [ "${ENVOBENCH_TOTEM_BUILD:-1}" = 1 ] || ! ls build-pkg/envobench_*_arm64.deb >/dev/null 2>&1; then
  rm -f build-pkg/envobench_*_arm64.deb
  cmake --workflow --preset package-arm64 >/dev/null
fi
deb=$(ls build-pkg/envobench_*_arm64.deb)
depends=$(dpkg-deb --field "$deb" Depends)
stage "building (host re300-sim, arm64 package)"

totem_userland "${ENVOBENCH_TOTEM_CACHE:-/var/cache/envobench-totem}" "$depends"
stage "the userland (cache $(dirname "$TOTEM_BASE"))"

work=$(mktemp -d /tmp/envobench-totem.XXXXXX)
declare -A SIM_PID=() SIM_PTY=()
cleanup() {
  totem_stop
  local n
  for n in "${!SIM_PID[@]}"; do kill -TERM "${SIM_PID[$n]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${ENVOBENCH_TOTEM_KEEP:-0}" = 1 ]; then
    echo "test-totem: kept $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

mkdir -p "$work/extra/root"
cp scripts/lib/totem/init "$work/extra/init"
cp scripts/lib/totem/lib.sh "$work/extra/root/lib.sh"
cp "$deb" "$work/extra/root/"
chmod 755 "$work/extra/init"
(cd "$work/extra" && find . -mindepth 1 | cpio --quiet -o -H newc -R 0:0) >"$work/extra.cpio"

totem_boot "$work" "$work/extra.cpio"
stage "boot"

# The package, with apt, from the libraries' packages in apt's cache.
totem_run "apt-get install -y -q --no-download ./$(basename "$deb") && envobench 2>&1 | head -n 1"
if [ "$TOTEM_RC" != 0 ]; then
  echo "$TOTEM_OUT" >&2
  echo "test-totem: the package did not install in the guest" >&2
  exit 1
fi
stage "apt-get install of $(basename "$deb")"

# ---- checks ----
passed=0
failed=0
current=""
ok() { passed=$((passed + 1)); echo "  ok: $current: $*"; }
bad() {
  failed=$((failed + 1))
  echo "  FAILED: $current: $*" >&2
}
# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}

# ---- simulated cards ----
# sim_up NAME [FLAGS...]: a simulated card logging to $work/NAME.log.
sim_up() {
  local n=$1 _
  shift
  rm -f "$work/$n".{log,state,out,err}
  "$sim" -log "$work/$n.log" -state "$work/$n.state" "$@" >"$work/$n.out" 2>"$work/$n.err" &
  SIM_PID[$n]=$!
  for _ in $(seq 300); do
    [ -s "$work/$n.out" ] && break
    sleep 0.05
  done
  SIM_PTY[$n]=$(head -n 1 "$work/$n.out")
  [ -n "${SIM_PTY[$n]}" ]
}

# sim_down NAME: stops it; its final state is then in $work/NAME.state.
sim_down() {
  local n=$1
  kill -TERM "${SIM_PID[$n]}" 2>/dev/null || true
  wait "${SIM_PID[$n]}" 2>/dev/null || true
  unset "SIM_PID[$n]"
}

# requests NAME CMD: how many requests with that command identifier the card got.
requests() { jq -c "select(.cmd == $2)" "$work/$1.log" 2>/dev/null | wc -l; }
# last_request NAME CMD FIELD: that field of the last such request.
last_request() { jq -r "select(.cmd == $2) | .request.$3" "$work/$1.log" 2>/dev/null | tail -n 1; }
# relay NAME RELAY: the relay's control and state in the final state, e.g. "automatic false".
relay() { jq -r ".relays[] | select(.name == \"$2\") | \"\(.control) \(.closed)\"" "$work/$1.state"; }
# fan NAME CHANNEL: the fan channel's debug speed in the final state.
fan_debug() { jq -r ".fan_channels[] | select(.channel == $2) | .debug_speed" "$work/$1.state"; }

has() { grep -q -- "$2" <<<"$1"; }
eq() {
  [ "$1" = "$2" ] && return 0
  echo "    got \"$1\", wanted \"$2\"" >&2
  return 1
}

# Plugs adapter ID (serial number SERIAL, root-hub port PORT) for card NAME and
# waits for it in the guest.
plug() {
  local id=$1 name=$2 serial=$3 port=$4
  totem_plug "$id" "${SIM_PTY[$name]}" "$serial" "$port" && totem_run "wait_adapter $serial"
}

unplug_all() {
  local id
  for id in "$@"; do totem_remove "$id"; done
  totem_run 'udevadm settle; ls /dev/ttyUSB* 2>/dev/null; true'
}

ftdi=RE300-0001
ftdi2=RE300-0002

# ---- the cases ----

# envobench status by device path, by /dev/serial/by-id link and by USB
# identity, through the guest's ftdi_sio.
case_status() {
  current=status
  sim_up a
  plug a0 a $ftdi 1
  totem_run "tty_of $ftdi; byid_of $ftdi; cat /sys/bus/usb-serial/devices/\$(tty_of $ftdi)/../../{idVendor,idProduct,serial}"
  echo "    adapter: $(tr '\n' ' ' <<<"$TOTEM_OUT")"
  local tty byid
  tty=$(sed -n 1p <<<"$TOTEM_OUT")
  byid=$(sed -n 2p <<<"$TOTEM_OUT")
  check "the adapter is ttyUSB0" eq "$tty" ttyUSB0
  check "sysfs shows 0403 6001 $ftdi" eq "$(sed -n 3,5p <<<"$TOTEM_OUT" | tr '\n' ' ')" "0403 6001 $ftdi "
  local how
  for how in "port: /dev/ttyUSB0" "port: $byid" "usb_vid: \"0403\"|usb_pid: \"6001\"|usb_serial: $ftdi"; do
    local keys=${how//|/\' \'}
    totem_run "cfg c.yaml '$keys' && envobench status -config c.yaml"
    check "status with $how" eq "$TOTEM_RC" 0
    check "status line with $how" has "$TOTEM_OUT" "^status: relay_power="
  done
  sim_down a
  check "the card answered three status reads" eq "$(requests a 67)" 3
  unplug_all a0
}

# relay-temporary (HEATER) with the adapter unplugged during the wait and
# replugged after $1 seconds; the configuration selects it by $2 (identity,
# byid or path).
relay_replug() {
  local gap=$1 how=$2
  current="relay-temporary replug after ${gap}s ($how)"
  sim_up a
  plug a0 a $ftdi 1
  local keys
  case $how in
    identity) keys="usb_vid: \"0403\"' 'usb_pid: \"6001\"' 'usb_serial: $ftdi" ;;
    byid) keys="port: \$(byid_of $ftdi)" ;;
    path) keys="port: /dev/ttyUSB0" ;;
  esac
  totem_run "cfg c.yaml '$keys' && cat c.yaml && bg r.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 8s -confirm && wait_line r.out 'verified; restoring in'"
  check "the relay test reached its wait" eq "$TOTEM_RC" 0
  totem_unplug a0
  sleep "$gap"
  totem_replug a0 $ftdi 1
  totem_run "wait_done r.out 120; cat r.out; ls /dev/ttyUSB*"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  local rc
  rc=$(sed -n 1p <<<"$TOTEM_OUT")
  sim_down a
  if [ "$how" = path ]; then
    # The node comes back under another name while envobench holds the old
    # one: nothing reaches the card, and the last line says so.
    check "exit status 1" eq "$rc" 1
    check "HEATER left manual" eq "$(relay a HEATER)" "manual true"
    check "the last line says it is left manual" has "$TOTEM_OUT" "manual"
  else
    check "exit status 0" eq "$rc" 0
    check "Restored line" has "$TOTEM_OUT" "Restored heater relay to closed=false"
    check "the hand-back reached the card (is_manual false)" eq "$(last_request a 71 is_manual)" false
    check "HEATER automatic at the end" eq "$(relay a HEATER)" "automatic false"
  fi
  unplug_all a0
}

case_relay_replug() {
  relay_replug 1 identity
  relay_replug 4 identity
  relay_replug 1 byid
  relay_replug 4 byid
  relay_replug 1 path
}

cases=("$@")
((${#cases[@]})) || cases=(status relay_replug)
for c in "${cases[@]}"; do
  echo "test-totem: case $c"
  "case_$c"
done
stage "cases"

echo "test-totem: $passed passed, $failed failed"
((failed == 0))
