#!/usr/bin/env bash
# The bench on an emulated totem: an arm64 Debian 12 userland booted by
# qemu-system-aarch64 (software emulation, no KVM needed), the project's arm64
# package installed in it with apt, and simulated cards (build/re300-sim, on
# this machine) on the far side of emulated FTDI USB serial adapters that the
# hypervisor plugs, unplugs and replugs. Each case runs envobench or
# re300-diag in the guest and checks the simulated cards' request logs and
# final states here.
#
# The cases named reset_* run in a second boot, with systemd as the guest's
# first process on a root disk (the package installed there as a totem has
# it, its boot unit enabled) and a persistent state disk (a raw ext4 image,
# /dev/vdb, at /var/lib/envobench): the guest is reset by the hypervisor (no
# process in it sees that coming) while a test holds an actuator of a card on
# this machine, and the package's boot unit must hand it back.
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
  cmake --build build --target re300-sim
fi
sim=$repo/build/re300-sim
# ENVOBENCH_TOTEM_PACKAGE=0 boots without the package (for the cases that need
# none, such as line, when working on the machinery itself).
with_package=${ENVOBENCH_TOTEM_PACKAGE:-1}
deb=""
if ((with_package)); then
  if [ "${ENVOBENCH_TOTEM_BUILD:-1}" = 1 ] || ! ls build-pkg/envobench_*_arm64.deb >/dev/null 2>&1; then
    rm -f build-pkg/envobench_*_arm64.deb
    cmake --workflow --preset package-arm64 >/dev/null
  fi
  deb=$(ls build-pkg/envobench_*_arm64.deb)
fi
stage "building (host re300-sim, arm64 package)"

# ENVOBENCH_TOTEM_USERLAND=DIR boots DIR/vmlinuz with DIR/base.cpio instead
# (a userland made by hand, when working on the machinery).
if [ -n "${ENVOBENCH_TOTEM_USERLAND:-}" ]; then
  TOTEM_KERNEL=$ENVOBENCH_TOTEM_USERLAND/vmlinuz
  TOTEM_BASE=$ENVOBENCH_TOTEM_USERLAND/base.cpio
else
  totem_userland "${ENVOBENCH_TOTEM_CACHE:-/var/cache/envobench-totem}"
fi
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
cp scripts/lib/totem/{lib.sh,console,totem-console.service} "$work/extra/root/"
[ -z "$deb" ] || cp "$deb" "$work/extra/root/"
chmod 755 "$work/extra/init"
(cd "$work/extra" && find . -mindepth 1 | cpio --quiet -o -H newc -R 0:0) >"$work/extra.cpio"

# boot [STATE_IMAGE]: boots the guest (see totem_boot) and installs the
# package in it with apt, from the libraries' packages in apt's cache, then
# syncs: a hard reset loses what the guest has not written back, and the
# links that enable the package's boot unit are not synced by anyone.
boot() {
  totem_boot "$work" "$work/extra.cpio" "$@"
  stage "boot${1:+ with systemd}"
  [ -n "$deb" ] || return 0
  totem_run "apt-get install -y -q /root/$(basename "$deb") && sync && envobench 2>&1 | head -n 1"
  if [ "$TOTEM_RC" != 0 ]; then
    echo "$TOTEM_OUT" >&2
    echo "test-totem: the package did not install in the guest" >&2
    exit 1
  fi
  stage "apt-get install of $(basename "$deb")"
}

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
    byid)
      totem_run "byid_of $ftdi"
      keys="port: $TOTEM_OUT"
      ;;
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
  # With the port named by path the adapter comes back under another name
  # (envobench still holds the old one); the hand-back follows it there.
  check "exit status 0" eq "$rc" 0
  check "Restored line" has "$TOTEM_OUT" "Restored heater relay to closed=false"
  check "the hand-back reached the card (is_manual false)" eq "$(last_request a 71 is_manual)" false
  check "HEATER automatic at the end" eq "$(relay a HEATER)" "automatic false"
  unplug_all a0
}

case_relay_replug() {
  relay_replug 1 identity
  relay_replug 4 identity
  relay_replug 1 byid
  relay_replug 4 byid
  relay_replug 1 path
  relay_replug 4 path
}

# The driver's side of low-latency mode, as envobench asks for it
# (TIOCSSERIAL with ASYNC_LOW_LATENCY, here through setserial): ftdi_sio's
# latency timer goes to 1 ms and back.
case_latency_driver() {
  current="ftdi_sio low latency"
  sim_up a
  plug a0 a $ftdi 1
  local timer="/sys/bus/usb-serial/devices/ttyUSB0/latency_timer"
  totem_run "cat $timer; exec 3<>/dev/ttyUSB0; setserial /dev/ttyUSB0 low_latency; cat $timer; setserial /dev/ttyUSB0 ^low_latency; cat $timer"
  # qemu's FTDI reports a latency timer of 0 where a real chip has 16.
  local before
  before=$(sed -n 1p <<<"$TOTEM_OUT")
  echo "    latency_timer: $(tr '\n' ' ' <<<"$TOTEM_OUT")"
  check "1 in low-latency mode" eq "$(sed -n 2p <<<"$TOTEM_OUT")" 1
  check "its old value ($before) after" eq "$(sed -n 3p <<<"$TOTEM_OUT")" "$before"
  sim_down a
  unplug_all a0
}

# The speed the far side of the adapter was set to, as the card's
# pseudo-terminal has it.
pty_speed() { stty -F "${SIM_PTY[$1]}" speed; }

# The line itself, without the package: a status request frame written to
# /dev/ttyUSB0 in the guest reaches the card, which logs it, and its answer
# comes back.
case_line() {
  current="the adapter's line"
  sim_up a
  plug a0 a $ftdi 1
  totem_run "tty_of $ftdi; byid_of $ftdi; cat /sys/bus/usb-serial/devices/\$(tty_of $ftdi)/../../{idVendor,idProduct,serial}"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  check "the adapter is ttyUSB0" eq "$(sed -n 1p <<<"$TOTEM_OUT")" ttyUSB0
  check "its by-id link" has "$(sed -n 2p <<<"$TOTEM_OUT")" "^/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_$ftdi-if00-port0$"
  check "sysfs shows 0403 6001 $ftdi" eq "$(sed -n 3,5p <<<"$TOTEM_OUT" | tr '\n' ' ')" "0403 6001 $ftdi "
  # Envelope: cmd 67, reqid 1, empty payload, address 0; frame D5 03, length 8, sum 0x00b6.
  totem_run "stty -F /dev/ttyUSB0 raw -echo 115200 && exec 3<>/dev/ttyUSB0 && printf '\\xd5\\x03\\x00\\x08\\x08\\x43\\x18\\x01\\x22\\x00\\x30\\x00\\x00\\xb6' >&3 && timeout 5 head -c 8 <&3 | od -An -tx1"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  check "an answer came back" has "$TOTEM_OUT" "d5 03"
  check "the card logged the status request" eq "$(requests a 67)" 1
  check "the card's line at 115200" eq "$(pty_speed a)" 115200
  totem_run "stty -F /dev/ttyUSB0 19200"
  check "a speed set in the guest reaches the card's line" eq "$(pty_speed a)" 19200
  sim_down a
  unplug_all a0
}

# What the kernel does on a replug: the node comes back under its old name
# when nobody held it, under the next free name while a process still holds
# the old one.
case_replug_names() {
  current="replug names"
  sim_up a
  plug a0 a $ftdi 1
  totem_unplug a0
  totem_replug a0 $ftdi 1
  totem_run "wait_adapter $ftdi && tty_of $ftdi"
  check "back as ttyUSB0 when nobody held it" eq "$TOTEM_OUT" ttyUSB0
  totem_run "sleep 600 <>/dev/ttyUSB0 >/dev/null 2>&1 & echo \$! >/tmp/holder"
  totem_unplug a0
  totem_run "wait_gone /dev/serial/by-id/*$ftdi*; ls /dev/ttyUSB0 2>&1; true"
  echo "    guest, held and unplugged: $TOTEM_OUT"
  totem_replug a0 $ftdi 1
  totem_run "wait_adapter $ftdi && tty_of $ftdi; kill \$(cat /tmp/holder)"
  check "back as ttyUSB1 while the old one is held" eq "$(sed -n 1p <<<"$TOTEM_OUT")" ttyUSB1
  sim_down a
  unplug_all a0
}

# The line settings reach the card's side: the default 115200 and a
# configured 19200.
case_baud() {
  current=baud
  sim_up a
  plug a0 a $ftdi 1
  totem_run "cfg c.yaml 'usb_serial: $ftdi' && envobench status -config c.yaml"
  check "status at the default baud" eq "$TOTEM_RC" 0
  check "the card's line at 115200" eq "$(pty_speed a)" 115200
  totem_run "cfg c.yaml 'usb_serial: $ftdi' 'baud: 19200' && envobench status -config c.yaml"
  check "status with re300.baud 19200" eq "$TOTEM_RC" 0
  check "the card's line at 19200" eq "$(pty_speed a)" 19200
  sim_down a
  unplug_all a0
}

# Two adapters: the serial number picks one; without it the selector is
# ambiguous, with the names the kernel gave, and port picks one of them.
case_two_adapters() {
  current="two adapters"
  sim_up a
  sim_up b
  plug a0 a $ftdi 1
  plug b0 b $ftdi2 2
  totem_run "tty_of $ftdi2"
  local ttyb=$TOTEM_OUT
  totem_run "cfg c.yaml 'usb_vid: \"0403\"' 'usb_serial: $ftdi2' && envobench status -config c.yaml"
  check "status with usb_serial $ftdi2" eq "$TOTEM_RC" 0
  totem_run "cfg c.yaml 'usb_vid: \"0403\"' 'usb_pid: \"6001\"' && envobench status -config c.yaml"
  check "no serial selector: exit 1" eq "$TOTEM_RC" 1
  # The names in the order the ports are listed (libserialport reads
  # /sys/class/tty, whose order is the directory's, not the names').
  check "the ambiguity names both" has "$TOTEM_OUT" \
    "USB serial selector is ambiguous; matching ports: \(/dev/ttyUSB0, /dev/ttyUSB1\|/dev/ttyUSB1, /dev/ttyUSB0\) (configure usb_serial)"
  totem_run "cfg c.yaml 'usb_vid: \"0403\"' 'usb_pid: \"6001\"' 'port: /dev/$ttyb' && envobench status -config c.yaml"
  check "port /dev/$ttyb picks $ftdi2" eq "$TOTEM_RC" 0
  check "card a got nothing from envobench" eq "$(requests a 67)" 0
  totem_run "re300-diag read -usb 0403:6001:$ftdi -json 67 && re300-diag dump -usb 0403:6001:$ftdi >/tmp/d.json && head -c 200 /tmp/d.json"
  check "re300-diag read and dump with -usb 0403:6001:$ftdi" eq "$TOTEM_RC" 0
  sim_down a
  sim_down b
  check "card b got the two status reads" eq "$(requests b 67)" 2
  check "card a answered re300-diag" test "$(requests a 67)" -ge 2
  unplug_all a0 b0
}

# The driver's latency timer: 1 ms while envobench holds the port, its old
# value once it has let go.
case_latency() {
  current="low latency"
  sim_up a
  plug a0 a $ftdi 1
  local timer="/sys/bus/usb-serial/devices/\$(tty_of $ftdi)/latency_timer"
  totem_run "cat $timer"
  local before=$TOTEM_OUT
  echo "    latency_timer before: $before"
  totem_run "cfg c.yaml 'port: /dev/ttyUSB0' && bg r.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 3s -confirm && wait_line r.out 'verified; restoring in' && cat $timer"
  check "latency_timer reads 1 while envobench holds the port" eq "$TOTEM_OUT" 1
  totem_run "wait_done r.out 60 >/dev/null; cat $timer"
  check "latency_timer back to $before after" eq "$TOTEM_OUT" "$before"
  sim_down a
  unplug_all a0
}

# watch-inputs across an unplug and replug: error lines while the adapter is
# out, data lines again after.
case_watch() {
  current="watch-inputs replug"
  sim_up a
  plug a0 a $ftdi 1
  totem_run "cfg c.yaml 'usb_serial: $ftdi' && bg w.out envobench watch-inputs -config c.yaml -interval 200ms && wait_line w.out '^[0-9].*,[^E]'"
  check "data lines before the unplug" eq "$TOTEM_RC" 0
  totem_unplug a0
  sleep 3
  totem_run "grep -c ERROR w.out"
  check "error lines during the outage" test "${TOTEM_OUT:-0}" -ge 1
  totem_replug a0 $ftdi 1
  totem_run "wait_adapter $ftdi && sleep 3 && pkill -INT -P \$(cat w.out.pid); wait_done w.out 30; tail -n 2 w.out"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  check "data lines after the replug" has "$(tail -n 1 <<<"$TOTEM_OUT")" "^[0-9][^E]*$"
  sim_down a
  unplug_all a0
}

# fan-temporary and fan-sweep with a replug during the wait or the settling.
case_fan_replug() {
  current="fan-temporary replug"
  sim_up a
  plug a0 a $ftdi 1
  totem_run "cfg c.yaml 'usb_serial: $ftdi' && bg f.out envobench fan-temporary -config c.yaml -channel 2 -speed 80 -restore-after 6s -confirm && wait_line f.out 'restoring in'"
  check "the fan test reached its wait" eq "$TOTEM_RC" 0
  totem_unplug a0
  sleep 2
  totem_replug a0 $ftdi 1
  totem_run "wait_done f.out 120; cat f.out"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  sim_down a
  check "exit status 0" eq "$(sed -n 1p <<<"$TOTEM_OUT")" 0
  check "every fan back to automatic" eq "$(jq '[.fan_channels[].debug_speed] | max' "$work/a.state")" 0
  unplug_all a0

  # A new card is a new pseudo-terminal: the adapter is plugged again with it.
  current="fan-sweep replug"
  sim_up a -fan-lag 100ms
  plug a0 a $ftdi 1
  totem_run "bg s.out envobench fan-sweep -config c.yaml -start 50 -step 25 -confirm && wait_line s.out '^50,'"
  check "the sweep reached its first step" eq "$TOTEM_RC" 0
  totem_unplug a0
  sleep 2
  totem_replug a0 $ftdi 1
  totem_run "wait_done s.out 180; cat s.out"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  sim_down a
  check "the sweep's hand-back reached the card" eq "$(jq '[.fan_channels[].debug_speed] | max' "$work/a.state")" 0
  unplug_all a0
}

# An unplug past the 30 s window: the hand-back cannot be sent, and the last
# line says the relay may still be under manual control.
case_past_window() {
  current="unplug past the window"
  sim_up a
  plug a0 a $ftdi 1
  totem_run "cfg c.yaml 'usb_serial: $ftdi' && bg r.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 1s -confirm && wait_line r.out 'verified; restoring in'"
  totem_unplug a0
  totem_run "wait_done r.out 90; cat r.out"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  check "exit status 1" eq "$(sed -n 1p <<<"$TOTEM_OUT")" 1
  check "the last line says it is left manual" has "$(tail -n 1 <<<"$TOTEM_OUT")" "may still be under manual control"
  sim_down a
  check "HEATER left manual" eq "$(relay a HEATER)" "manual true"
  totem_replug a0 $ftdi 1
  unplug_all a0
}

# The end of a case where card a's adapter changed names during the relay
# test's wait and card b's took its old one: the test's result in the guest
# (with what the shell line $1 adds), then card a handed back and card b
# given no relay command.
swap_ends() {
  totem_run "wait_done r.out 120; cat r.out$1"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  sim_down a
  sim_down b
  check "exit status 0" eq "$(sed -n 1p <<<"$TOTEM_OUT")" 0
  check "the tested card got its hand-back" eq "$(relay a HEATER)" "automatic false"
  check "the other card got no relay command" eq "$(requests b 71)" 0
  unplug_all a0 b0
}

# Two adapters whose names change during the wait: the configured name (a
# link, as a by-path name) then leads to the other card. The hand-back must
# reach the tested card under its new name and leave the other alone.
case_swap() {
  current="names swapped during the wait"
  sim_up a
  sim_up b
  plug a0 a $ftdi 1
  plug b0 b $ftdi2 2
  totem_run "ln -sfn /dev/\$(tty_of $ftdi) /root/card && cfg c.yaml 'port: /root/card' && bg r.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 6s -confirm && wait_line r.out 'verified; restoring in'"
  check "the relay test reached its wait" eq "$TOTEM_RC" 0
  totem_unplug a0
  totem_run "wait_gone /dev/serial/by-id/*$ftdi*; ln -sfn /dev/\$(tty_of $ftdi2) /root/card"
  sleep 1
  totem_replug a0 $ftdi 1
  swap_ends "; ls -l /root/card; ls /dev/ttyUSB*"
}

# Two adapters configured by path whose kernel names swap during the wait:
# both are unplugged, envobench lets go of the dead port at its first
# hand-back attempt, then the other card's adapter comes back first and takes
# ttyUSB0. The configured /dev/ttyUSB0 now leads to the other card; the
# hand-back must follow the tested card to ttyUSB1.
case_swap_kernel() {
  current="ttyUSB0 and ttyUSB1 swapped by the kernel during the wait"
  sim_up a
  sim_up b
  plug a0 a $ftdi 1
  plug b0 b $ftdi2 2
  totem_run "tty_of $ftdi; tty_of $ftdi2"
  check "the tested card on ttyUSB0, the other on ttyUSB1" eq "$(tr '\n' ' ' <<<"$TOTEM_OUT")" "ttyUSB0 ttyUSB1 "
  totem_run "cfg c.yaml 'port: /dev/ttyUSB0' && bg r.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 2s -confirm && wait_line r.out 'verified; restoring in'"
  check "the relay test reached its wait" eq "$TOTEM_RC" 0
  totem_unplug a0
  totem_unplug b0
  totem_run "wait_line r.out 'waiting up to 30s' && released envobench ttyUSB"
  check "envobench let go of the dead port" eq "$TOTEM_RC" 0
  totem_replug b0 $ftdi2 2
  totem_run "wait_adapter $ftdi2 && tty_of $ftdi2"
  check "the other card's adapter came back as ttyUSB0" eq "$TOTEM_OUT" ttyUSB0
  totem_replug a0 $ftdi 1
  totem_run "wait_adapter $ftdi && tty_of $ftdi"
  check "the tested card's adapter came back as ttyUSB1" eq "$TOTEM_OUT" ttyUSB1
  swap_ends ""
}

# An unattended commission of the card behind the adapter: it passes, every
# actuator is handed back, and its JSON report, copied out over the console,
# matches its schema.
case_commission() {
  current="unattended commission"
  sim_up a
  plug a0 a $ftdi 1
  # Only the report crosses the console, in base64 lines: the console is a
  # terminal, so the commission's countdowns on standard error would be
  # mixed into it (they go to a file), and the JSON is one long line.
  totem_run "cfg c.yaml 'port: /dev/ttyUSB0' && rm -rf rep && mkdir rep && envobench commission -config c.yaml -confirm -unattended -report rep -hold 1s -settle 500ms >/dev/null 2>c.err && ls rep/*.html >/dev/null && base64 -w 64 rep/*.json"
  check "the commission passed and wrote both reports" eq "$TOTEM_RC" 0
  local valid
  valid=$(printf '%s\n' "$TOTEM_OUT" | base64 -d 2>&1 >"$work/commission.json" &&
    python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))
print("valid")' "$repo/docs/commission-report.schema.json" "$work/commission.json" 2>&1) || true
  check "its report matches the schema" eq "$valid" valid
  sim_down a
  check "HEATER handed back" eq "$(relay a HEATER)" "automatic false"
  check "fan channel 0 handed back" eq "$(fan_debug a 0)" 0
  check "fan channel 1 handed back" eq "$(fan_debug a 1)" 0
  unplug_all a0
}

# ---- after a hard reset, with systemd ----

unit=envobench-recover.service

# The state disk: a raw ext4 image, its root directory as the package makes
# /var/lib/envobench (mode 0700).
state_disk() {
  truncate -s 64M "$1"
  mkfs.ext4 -q -F -L envobench-state "$1"
  debugfs -w -R "sif / mode 040700" "$1" 2>/dev/null
}

# Resets the guest, then waits for the boot unit to have run and ended;
# TOTEM_OUT holds its ActiveState, Result, exit status, then its messages.
reset_and_recover() {
  local start=$SECONDS
  totem_reset || return 1
  echo "    the guest answered $((SECONDS - start)) s after the reset"
  totem_run "wait_unit_done $unit 120; echo; unit_log $unit"
  echo "$TOTEM_OUT" | sed 's/^/    guest: /'
}

# Checks that the boot unit ran and succeeded (TOTEM_OUT from reset_and_recover).
unit_succeeded() {
  check "the boot unit ran and succeeded" eq "$(sed -n 1,4p <<<"$TOTEM_OUT" | tr '\n' ' ')" "ran inactive success 0 "
}

# The card's requests since line $2 of its log, as command identifiers.
requests_since() { tail -n +"$(($2 + 1))" "$work/$1.log" | jq -r .cmd | tr '\n' ' '; }
# Requests CMD among the first $2 lines of card $1's log (before), or after
# them (after $2), as compact JSON lines: log_part NAME before|after MARK CMD.
log_part() {
  local n=$1 side=$2 m=$3 cmd=$4
  if [ "$side" = before ]; then head -n "$m" "$work/$n.log"; else tail -n +"$((m + 1))" "$work/$n.log"; fi |
    jq -c "select(.cmd == $cmd) | .request"
}

# A boot with no record, the card's adapter plugged in: the unit is skipped
# (its condition: an empty state directory, the mount's lost+found aside)
# and the card gets no request.
case_reset_no_record() {
  current="a boot with no record"
  sim_up a
  plug a0 a $ftdi 1
  totem_run "systemctl is-enabled $unit; findmnt -n -o SOURCE,FSTYPE /var/lib/envobench; stat -c %a /var/lib/envobench; records"
  check "the package enabled $unit" eq "$(sed -n 1p <<<"$TOTEM_OUT")" enabled
  check "the state disk at /var/lib/envobench" eq "$(sed -n 2p <<<"$TOTEM_OUT" | tr -s ' ')" "/dev/vdb ext4"
  check "mode 700" eq "$(sed -n 3p <<<"$TOTEM_OUT")" 700
  check "no record" eq "$(sed -n 4p <<<"$TOTEM_OUT")" ""
  reset_and_recover
  check "the boot unit was skipped, nothing to do" eq "$(sed -n 1,3p <<<"$TOTEM_OUT" | tr '\n' ' ')" "skipped inactive success "
  check "for its condition, the empty state directory" has "$TOTEM_OUT" "unmet condition check (ConditionDirectoryNotEmpty=/var/lib/envobench)"
  sim_down a
  check "the card got no request" eq "$(requests_since a 0)" ""
  unplug_all a0
}

# An actuator test ($1: the shell line that starts it in the background and
# waits for its wait, its output in t.out) on card a, a hard reset during
# that wait; $2: unplug the adapter before the reset and plug it back 5 s
# after the boot unit started. Leaves the card down, its request log mark in
# mark.
reset_during() {
  local start=$1 late=${2:-}
  sim_up a
  plug a0 a $ftdi 1
  totem_run "cfg c.yaml 'usb_serial: $ftdi' && $start"
  check "the test reached its wait" eq "$TOTEM_RC" 0
  totem_run "records"
  check "its record is on the state disk" test -n "$TOTEM_OUT"
  [ -z "$late" ] || totem_unplug a0
  mark=$(wc -l <"$work/a.log")
  if [ -z "$late" ]; then
    reset_and_recover
  else
    local t0=$SECONDS
    totem_reset
    echo "    the guest answered $((SECONDS - t0)) s after the reset"
    totem_run "systemctl show -p ActiveState --value $unit; wait_unit_age $unit 5"
    echo "    unit before the plug: $(tr '\n' ' ' <<<"$TOTEM_OUT")"
    # The console may come up after the unit's start: a plug later than 5 s
    # (up to 7) still falls inside the window.
    local age=${TOTEM_OUT##*$'\n'}
    check "the unit had run 5 s (up to 7) and still waited when the adapter came" \
      grep -qx '[567] activating' <<<"$age"
    totem_replug a0 $ftdi 1
    totem_run "wait_unit_done $unit 120; echo; unit_log $unit"
    echo "$TOTEM_OUT" | sed 's/^/    guest: /'
  fi
  unit_succeeded
  local log=$TOTEM_OUT
  totem_run "records"
  check "the record is gone" eq "$TOTEM_OUT" ""
  TOTEM_OUT=$log
  sim_down a
  echo "    the card's requests after the reset: $(requests_since a "$mark")"
}

# HEATER closed by relay-temporary, the guest reset during its wait.
relay_reset() {
  reset_during "bg t.out envobench relay-temporary -config c.yaml -relay heater -closed -restore-after 30s -confirm && wait_line t.out 'verified; restoring in'" "$@"
  check "the card held HEATER manual, closed, when the guest was reset" \
    eq "$(log_part a before "$mark" 71 | tail -n 1 | jq -r '"\(.is_manual) \(.status)"')" "true true"
  check "the unit's line says the heater relay was handed back" has "$TOTEM_OUT" "Restored heater relay to closed=false"
  check "the card's identity read, then the hand-back, then its verification" has "$(requests_since a "$mark")" "^47 71 67 $"
  check "the hand-back: manual false, open (its state before the test)" \
    eq "$(log_part a after "$mark" 71 | jq -r '"\(.is_manual // false) \(.status // false)"')" "false false"
  check "HEATER automatic and open at the end" eq "$(relay a HEATER)" "automatic false"
  unplug_all a0
}

case_reset_relay() {
  current="hard reset during relay-temporary's wait"
  relay_reset
}

case_reset_relay_late_adapter() {
  current="hard reset, the adapter plugged 5 s after the boot unit started"
  relay_reset late
}

# Fan 2 (the card's channel 1) at 80 by fan-temporary, the guest reset
# during its wait.
case_reset_fan() {
  current="hard reset during fan-temporary's wait"
  reset_during "bg t.out envobench fan-temporary -config c.yaml -channel 2 -speed 80 -restore-after 30s -confirm && wait_line t.out 'restoring in'"
  check "the card held channel 1 at 80 when the guest was reset" \
    eq "$(log_part a before "$mark" 19 | tail -n 1 | jq -r '"\(.ch) \(.speed)"')" "1 80"
  check "the unit's line says fan 2 was handed back" has "$TOTEM_OUT" "Fan 2 returned to automatic control (debug speed 0)"
  check "the card's identity read, then the hand-back" has "$(requests_since a "$mark")" "^47 19 $"
  check "the hand-back: channel 1, debug speed 0" eq "$(log_part a after "$mark" 19 | jq -r '"\(.ch) \(.speed // 0)"')" "1 0"
  check "every fan channel automatic at the end" eq "$(jq -c '[.fan_channels[].debug_speed]' "$work/a.state")" "[0,0]"
  unplug_all a0
}

cases=("$@")
if ((${#cases[@]} == 0)); then
  cases=(line replug_names latency_driver)
  [ -z "$deb" ] || cases+=(status baud two_adapters relay_replug latency swap swap_kernel watch fan_replug past_window commission
    reset_no_record reset_relay reset_fan reset_relay_late_adapter)
fi
for c in "${cases[@]}"; do
  if [ "$(type -t "case_$c")" != function ]; then
    echo "test-totem: no case $c" >&2
    exit 2
  fi
done
# The cases of each boot, the initramfs's first.
run_cases() {
  local c
  for c; do
    echo "test-totem: case $c"
    case_start=$SECONDS
    "case_$c"
    echo "test-totem: case $c took $((SECONDS - case_start)) s"
  done
  stage "cases"
}
plain=() reset=()
for c in "${cases[@]}"; do
  case $c in
    reset_*) reset+=("$c") ;;
    *) plain+=("$c") ;;
  esac
done
if ((${#plain[@]})); then
  boot
  run_cases "${plain[@]}"
fi
if ((${#reset[@]})); then
  if [ -z "$deb" ]; then
    echo "test-totem: the reset cases need the package" >&2
    exit 2
  fi
  totem_stop
  state_disk "$work/state.img"
  boot "$work/state.img"
  run_cases "${reset[@]}"
fi

echo "test-totem: $passed passed, $failed failed"
((failed == 0))
