#!/usr/bin/env bash
# Tests the bash completion of a program, as bash runs it on a command line
# (COMP_WORDS and COMP_CWORD set, the completion function called):
#  - the flags it offers are the flags the program accepts, as its manual page
#    (and re300-sim's -h listing) name them, and the program knows each one;
#  - it offers the values of the flags that take a known set of values, and
#    YAML files or folders where a configuration file is wanted.
#
#   scripts/completion_test.sh PROGRAM BINARY COMPLETION MANPAGE
set -uo pipefail
program=$1
binary=$(realpath "$2") completion=$(realpath "$3") page=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion"
function=$(complete -p "$program" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
if [ -z "$function" ]; then
  echo "FAIL: $completion registers no completion function for $program" >&2
  exit 1
fi

# offered WORD...: what the completion offers for the command line WORD...
# (the last word is the one being completed), sorted, one a line.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMPREPLY=()
  "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# expect NAME WANT WORD...: the completion of WORD... offers exactly WANT
# (words separated by spaces, in any order).
expect() {
  local name=$1 want
  want=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort)
  shift 2
  local got
  got=$(offered "$@")
  [ "$got" = "$want" ] || fail "$name: [$*] offers [$(echo $got)], want [$(echo $want)]"
}

# The flags of the manual page's synopsis of `PROGRAM COMMAND` (or of the
# whole synopsis without a command), one a line, sorted.
synopsis_flags() {
  awk -v command="$1" '
    /^\.SH / { in_synopsis = ($2 == "SYNOPSIS") }
    in_synopsis && /^\.SY/ { block = ""; next }
    in_synopsis && /^\.YS/ { if (command == "" || first == command) print block; first = ""; next }
    in_synopsis && /^\.B / && first == "" { first = $2; gsub(/\\/, "", first); next }
    in_synopsis { block = block " " $0 }' "$page" |
    grep -o '\\-[a-z][a-z0-9\\-]*' | sed 's/\\//g' | sort -u
}

# The program must know each flag it is offered: a flag it lacks gives
# "flag provided but not defined".
check_known() {
  local flag out
  for flag in $(offered "$@" -); do
    # The stray argument makes the parse fail before anything starts.
    out=$(timeout 20 "$binary" "${@:2}" "$flag=x" stray 2>&1 </dev/null)
    [[ $out == *"flag provided but not defined"* ]] && fail "$program ${*:2}: offered $flag is unknown: $out"
  done
}

cd "$work" || exit 1
mkdir -p configs/site
touch configs/agent.yaml configs/old.yml configs/notes.txt

case $program in
  envobench)
    # The commands are those of the manual page's synopsis: the usage line's
    # (which keeps the agent's five) and the ones envobench adds (recover, commission).
    usage=$("$binary" 2>&1 </dev/null)
    usage_commands=$(sed -n 's/^envobench: use: envobench \([^ ]*\) .*/\1/p' <<<"$usage" | tr '|' ' ')
    [ -n "$usage_commands" ] || fail "no command list in the usage line: $usage"
    commands=$(awk '/^\.SH / { on = ($2 == "SYNOPSIS") } on && /^\.SY/ { getline; print $2 }' "$page" |
      sed 's/\\//g' | awk '!seen[$0]++' | tr '\n' ' ')
    for command in $usage_commands; do
      [[ " $commands " == *" $command "* ]] || fail "the synopsis lacks $command of the usage line"
    done
    expect commands "$commands" envobench ""
    expect "commands by prefix" "fan-temporary fan-sweep" envobench fan
    for command in $commands; do
      expect "$command flags" "$(synopsis_flags "$command" | tr '\n' ' ')" envobench "$command" -
      check_known envobench "$command"
    done
    expect "relay values" "power heater" envobench relay-temporary -relay ""
    expect "relay value by prefix" "heater" envobench relay-temporary -confirm -relay h
    expect "relay value after =" "power heater" envobench relay-temporary -relay =
    expect "relay value after = by prefix" "power" envobench relay-temporary -relay = p
    expect "channel values" "1 2" envobench fan-temporary -channel ""
    expect "flags after a boolean" "$(synopsis_flags relay-temporary | tr '\n' ' ')" \
      envobench relay-temporary -closed -
    expect "YAML files and folders" "configs/agent.yaml configs/old.yml configs/site" \
      envobench status -config configs/
    expect "YAML files with two minuses" "configs/agent.yaml configs/old.yml configs/site" \
      envobench watch-inputs --config configs/
    expect "a duration has no list of values" "" envobench fan-sweep -settle ""
    expect "steps" "card heater power fan1 fan2 fan-curve door glass rain external light probe final" \
      envobench commission -only ""
    expect "steps by prefix, last of a list" "door,fan1 door,fan2 door,fan-curve" envobench commission -skip door,fan
    expect "report folders" "configs/site" envobench commission -report configs/s
    ;;
  re300-sim)
    # The flags are those of the -h listing and of the manual page.
    listing=$("$binary" -h 2>&1 </dev/null)
    from_listing=$(grep -o '^  -[a-z][a-z0-9-]*' <<<"$listing" | sed 's/^ *//' | sort -u)
    [ -n "$from_listing" ] || fail "no flags in the -h listing: $listing"
    from_page=$(awk '/^\.SH OPTIONS/ { on = 1; next } /^\.SH / { on = 0 } on && /^\.(B|BI|BR) / { print $2 }' "$page" |
      sed 's/\\//g; s/"//g; s/,$//' | sort -u)
    [ "$from_page" = "$from_listing" ] ||
      fail "the manual page names [$(echo $from_page)], the -h listing [$(echo $from_listing)]"
    expect flags "$(echo $from_listing)" re300-sim -
    expect "flags by prefix" "-fans -fan-max-rpm -fan-noise -fan-lag" re300-sim -noise -fan
    check_known re300-sim
    expect "relay values" "heater power" re300-sim -misreport-relay ""
    expect "reading kinds, last of a list" "fans,fan fans,fans" re300-sim -invalid fans,fa
    expect "file names" "configs/agent.yaml" re300-sim -log configs/a
    expect "a duration has no list of values" "" re300-sim -fan-lag ""
    ;;
  re300-diag)
    # The subcommands and their flags are those of the manual page's synopsis.
    subcommands=$(awk '/^\.SH / { on = ($2 == "SYNOPSIS") } on && /^\.SY/ { getline; print $2 }' "$page" | tr '\n' ' ')
    [ "$subcommands" = "list read info dump trace describe help " ] || fail "the synopsis names the subcommands [$subcommands]"
    expect subcommands "$subcommands" re300-diag ""
    expect "subcommands by prefix" "info" re300-diag i
    for subcommand in $subcommands; do
      expect "$subcommand flags" "$(synopsis_flags "$subcommand" | tr '\n' ' ')" re300-diag "$subcommand" -
      check_known re300-diag "$subcommand"
    done
    expect "YAML files and folders" "configs/agent.yaml configs/old.yml configs/site" \
      re300-diag info -config configs/
    expect "YAML files with two minuses" "configs/agent.yaml configs/old.yml configs/site" \
      re300-diag read --config configs/
    expect "YAML files after =" "configs/agent.yaml configs/old.yml configs/site" \
      re300-diag read -config = configs/
    expect "flags after a boolean" "-config -port -usb -baud -address -timeout -trace -json -watch" re300-diag read -json -
    # The names that read takes: each line of `list` gives its request's
    # message name, or its identifier where the schema has none. Offered by
    # short name (temperature) and identifier, or by message name once the
    # word begins "Get". The program is the one the command line names,
    # which is not on PATH here.
    requests=$("$binary" list 2>&1 </dev/null | awk '{ print ($2 == "(no" ? $1 : $2) }' | tr '\n' ' ')
    [[ " $requests " == *" GetTemperatureRequest "* ]] || fail "list names no GetTemperatureRequest: $requests"
    shorts=$(for r in $requests; do r=${r#Get}; r=${r%Request}; echo "${r,,}"; done | tr '\n' ' ')
    [[ " $shorts " == *" temperature "* && " $shorts " == *" 517 "* ]] || fail "short names: $shorts"
    long=$(for r in $requests; do [[ $r == Get* ]] && echo "$r"; done | tr '\n' ' ')
    expect "request names" "$shorts" "$binary" read ""
    expect "message names" "$long" "$binary" read G
    expect "request names after the flags" "$shorts" "$binary" read -config configs/agent.yaml -json ""
    expect "request names after -config=" "$shorts" "$binary" read -config = configs/agent.yaml ""
    expect "request names by prefix" "GetHumidityRequest" "$binary" read -config configs/agent.yaml GetHum
    expect "short names by prefix" "temperature" "$binary" read temp
    expect "short names shared by a prefix" "systemconfig systemaddress systeminfo" "$binary" read sys
    # Every short name offered is one the program takes.
    for short in $shorts; do
      "$binary" describe "$short" >/dev/null 2>&1 </dev/null || fail "describe $short fails"
    done
    expect "no request names from a program not found" "" "$work/nowhere/re300-diag" read ""
    expect "fields after the request" "ch=" "$binary" read -config configs/agent.yaml GetTemperatureRequest ""
    expect "fields after a short name" "type=" "$binary" read -port /dev/ttyUSB0 drivestatus t
    expect "enum values by short name after =" "fan_speed luminance relay" \
      "$binary" read -port /dev/ttyUSB0 GetDriveStatusRequest type =
    expect "enum values by short name and prefix" "luminance" "$binary" read drivestatus type = l
    expect "enum values by prefix" "DRIVE_TYPE_RELAY" "$binary" read GetDriveStatusRequest type = DRIVE_TYPE_R
    expect "enum values by name" "DRIVE_TYPE_FAN_SPEED DRIVE_TYPE_LUMINANCE DRIVE_TYPE_RELAY" \
      "$binary" read drivestatus type = D
    expect "no field again after its value" "channel=" "$binary" read driveattribute type=relay ""
    expect "no field again after its value, split at =" "channel=" "$binary" read driveattribute type = relay ""
    expect "no fields left" "" "$binary" read driveattribute channel=1 type = relay ""
    expect "flags after the request" "-json" "$binary" read temperature ch=1 -js
    expect "flag values after the request" "115200" "$binary" read temperature -baud 11
    expect "request names for describe" "$shorts" "$binary" describe ""
    expect "subcommands for help" "list read info dump trace describe help" "$binary" help ""
    expect "baud rates" "115200" "$binary" info -baud 11
    expect "no request names for info" "-config -port -usb -baud -address -timeout -trace -json -watch" "$binary" info ""
    expect "trace files" "configs/notes.txt" "$binary" trace configs/n
    expect "no flags after the trace file" "" "$binary" trace configs/notes.txt -
    # Ports and USB identities, from a made-up /dev and /sys.
    root=$work/root
    mkdir -p "$root/dev/serial/by-id" "$root/sys/class/tty/ttyUSB0" "$root/sys/class/tty/ttyACM0" \
      "$root/sys/class/tty/ttyS0" "$root/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0" "$root/sys/devices/usb1/1-2/1-2:1.0" \
      "$root/sys/devices/platform/serial8250/tty/ttyS0"
    touch "$root/dev/ttyUSB0" "$root/dev/ttyACM0" "$root/dev/ttyS0"
    ln -s ../../ttyUSB0 "$root/dev/serial/by-id/usb-FTDI_FT232R_A10K1XYZ-if00-port0"
    printf '0403\n' >"$root/sys/devices/usb1/1-1/idVendor"
    printf '6001\n' >"$root/sys/devices/usb1/1-1/idProduct"
    printf 'A10K1XYZ\n' >"$root/sys/devices/usb1/1-1/serial"
    printf '2341\n' >"$root/sys/devices/usb1/1-2/idVendor"
    printf '0043\n' >"$root/sys/devices/usb1/1-2/idProduct"
    ln -s "$root/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0" "$root/sys/class/tty/ttyUSB0/device"
    ln -s "$root/sys/devices/usb1/1-2/1-2:1.0" "$root/sys/class/tty/ttyACM0/device"
    ln -s "$root/sys/devices/platform/serial8250" "$root/sys/class/tty/ttyS0/device"
    _re300_diag_root=$root
    expect "ports by id, then USB serial devices" \
      "$root/dev/serial/by-id/usb-FTDI_FT232R_A10K1XYZ-if00-port0 $root/dev/ttyUSB0 $root/dev/ttyACM0" \
      "$binary" info -port ""
    expect "ports as files once begun" "$root/dev/ttyS0" "$binary" info -port "$root/dev/ttyS"
    expect "USB identities of the adapters present" "0403:6001:A10K1XYZ 2341:0043" "$binary" read -usb ""
    expect "USB identity by prefix" "0403:6001:A10K1XYZ" "$binary" dump -usb 04
    # bash splits 0403:60 at the colons and replaces what follows the last.
    expect "USB identity after a colon" "6001:A10K1XYZ" "$binary" info -usb 0403 : 60
    expect "USB identity at a colon" "A10K1XYZ" "$binary" info -usb = 0403 : 6001 :
    _re300_diag_root=""
    ;;
  *)
    # Any other program: its completion offers something for a flag.
    [ -n "$(offered "$program" -)" ] || fail "the completion offers no flag"
    ;;
esac

((failures == 0)) || exit 1
echo "completion of $program: all cases passed"
