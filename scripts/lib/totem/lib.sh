# Helpers for the lines the host runs in the emulated totem (sourced before
# each of them).

# cfg FILE KEY: VALUE...   an agent configuration with those re300 keys.
cfg() {
  local f=$1 kv
  shift
  {
    echo "re300:"
    echo "  mode: serial"
    for kv; do echo "  $kv"; done
  } >"$f"
}

# Waits (up to 20 s) until PATH exists.
wait_node() {
  local _
  for _ in $(seq 400); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  echo "no $1" >&2
  return 1
}

# Waits (up to 20 s) until PATH is gone.
wait_gone() {
  local _
  for _ in $(seq 400); do
    [ -e "$1" ] || return 0
    sleep 0.05
  done
  echo "$1 is still there" >&2
  return 1
}

# The tty name (ttyUSBn) of the adapter with USB serial number $1.
tty_of() {
  local t
  for t in /sys/bus/usb-serial/devices/*; do
    [ -e "$t" ] || continue
    if [ "$(cat "$t/../../serial" 2>/dev/null)" = "$1" ]; then
      basename "$t"
      return 0
    fi
  done
  return 1
}

# The /dev/serial/by-id link of the adapter with USB serial number $1.
byid_of() {
  local l
  for l in /dev/serial/by-id/*; do
    case $l in *"_$1-"*) echo "$l"; return 0 ;; esac
  done
  return 1
}

# Waits (up to 20 s) for the adapter with serial number $1 and its by-id link.
wait_adapter() {
  local _
  for _ in $(seq 400); do
    udevadm settle --timeout=5 2>/dev/null
    if tty_of "$1" >/dev/null && byid_of "$1" >/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "adapter $1 did not appear" >&2
  return 1
}

# Waits (up to 60 s) until FILE has a line matching the pattern $2.
wait_line() {
  local _
  for _ in $(seq 1200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no line matching $2 in $1" >&2
  return 1
}

# Waits (up to $2 seconds, default 120) for the background process whose pid
# is in FILE.pid to end; prints its exit status, kept in FILE.rc.
wait_done() {
  local f=$1 limit=${2:-120} _
  for _ in $(seq $((limit * 20))); do
    [ -e "$f.rc" ] && { cat "$f.rc"; return 0; }
    sleep 0.05
  done
  echo "still running"
  return 1
}

# bg FILE CMD...   runs CMD in the background, its output in FILE, its exit
# status in FILE.rc once it ends.
bg() {
  local f=$1
  shift
  rm -f "$f" "$f.rc"
  ( "$@" >"$f" 2>&1; echo $? >"$f.rc" ) </dev/null >/dev/null 2>&1 &
  echo $! >"$f.pid"
}

# Waits (up to 20 s) until no process named $1 holds a file whose name
# contains $2.
released() {
  local _ pid
  for _ in $(seq 400); do
    pid=$(pgrep -x "$1" | head -n 1)
    [ -n "$pid" ] || return 0
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "$2" || return 0
    sleep 0.05
  done
  echo "$1 still holds $2" >&2
  return 1
}

# ---- the boot with systemd ----

# unit_show UNIT PROPERTY...   the unit's properties, one value a line.
unit_show() {
  local u=$1 p
  shift
  for p; do systemctl show -p "$p" --value "$u"; done
}

# How long (in whole seconds) the unit's process has been running, from the
# monotonic clock; empty while it has not started in this boot.
unit_age() {
  local start now
  start=$(systemctl show -p ExecMainStartTimestampMonotonic --value "$1")
  [ -n "$start" ] && [ "$start" != 0 ] || return 1
  now=$(cut -d' ' -f1 /proc/uptime | tr -d .)0000
  echo $(((now - start) / 1000000))
}

# Waits (up to 60 s: systemctl is slow under emulation, so the limits of
# these waits are times, not counts) until UNIT's process has run for $2 seconds while the
# unit is still starting; prints its age and state then.
wait_unit_age() {
  local u=$1 want=$2 age end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    age=$(unit_age "$u") && ((age >= want)) && break
    sleep 0.05
  done
  echo "$age $(systemctl show -p ActiveState --value "$u")"
}

# Waits (up to $2 seconds, default 120) until systemd has started UNIT in
# this boot and it has ended, or has skipped it for its conditions; prints
# "ran", "skipped" (a condition not met) or "did not run", then its
# ActiveState, Result and exit status.
wait_unit_done() {
  local u=$1 end=$((SECONDS + ${2:-120})) how="did not run" k v
  local -A p
  while ((SECONDS < end)); do
    p=()
    while IFS='=' read -r k v; do p[$k]=$v; done < <(systemctl show "$u" -p ConditionTimestampMonotonic \
      -p ConditionResult -p ExecMainStartTimestampMonotonic -p ActiveState)
    if [ "${p[ConditionTimestampMonotonic]:-0}" != 0 ] && [ "${p[ConditionResult]}" = no ]; then
      how=skipped
      break
    fi
    if [ "${p[ExecMainStartTimestampMonotonic]:-0}" != 0 ]; then
      how=ran
      [ "${p[ActiveState]}" = activating ] || break
    fi
    sleep 0.2
  done
  echo "$how"
  unit_show "$u" ActiveState Result ExecMainStatus
}

# The unit's messages in this boot.
unit_log() { journalctl -b -u "$1" -o cat --no-pager; }

# The records in the state directory (the mount's lost+found aside).
records() { find /var/lib/envobench -mindepth 1 -maxdepth 1 ! -name lost+found -printf '%f\n'; }
