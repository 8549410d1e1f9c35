# bash completion for re300-diag: the subcommands, each subcommand's flags
# (also after the request), YAML files for -config, the USB serial devices
# for -port, the USB identities of the adapters present for -usb, files for
# -trace and trace; after "read" and "describe" the requests by short name
# (temperature) or by message name, and after the request its FIELD= forms
# not given yet and enum values by short name (fan_speed) or by the schema's
# name, which it asks the program itself for. Installed as
# /usr/share/bash-completion/completions/re300-diag.

# The pieces shared with envobench's completion: beside the installed
# completions in ../helpers, in the source tree in ../completion.
for _envobench_common in "$(dirname -- "${BASH_SOURCE[0]}")"/{../helpers/envobench-common.bash,../completion/common.bash}; do
  # shellcheck source=/dev/null
  [ -r "$_envobench_common" ] && source "$_envobench_common" && break
done
unset _envobench_common

# Where /dev and /sys are looked for: empty, but for tests of a made-up tree.
_re300_diag_root=${_re300_diag_root:-}

_re300_diag_subcommands='list read info dump trace describe help'

# Prints the flags of subcommand $1, one a line.
_re300_diag_flags() {
  case $1 in
    list) echo -json ;;
    read | info) printf '%s\n' -config -port -usb -baud -address -timeout -trace -json -watch ;;
    dump) printf '%s\n' -config -port -usb -baud -address -timeout -trace ;;
    trace) echo -json ;;
    describe) echo -assignments ;;
  esac
}

# Whether flag $1 (without its minuses) is a boolean flag.
_re300_diag_boolean() {
  [[ $1 == json || $1 == assignments ]]
}

# Prints the program being completed: the command line's first word where it
# is a path (./build/re300-diag, ~/bin/re300-diag), else the one on PATH.
_re300_diag_program() {
  local program=${COMP_WORDS[0]}
  program=${program/#\~/$HOME}
  if [[ $program != */* ]]; then
    command -v re300-diag
  elif [[ -x $program && ! -d $program ]]; then
    printf '%s\n' "$program"
  else
    return 1
  fi
}

# Prints the names that "read" takes for the word $1, one a line: the
# allowlisted requests' message names where $1 begins one ("Get..."), else
# their short names in lower case (temperature) and the identifiers the
# schema has no message for.
_re300_diag_requests() {
  local program pid request rest long=false
  [[ -n $1 && (Get == "$1"* || $1 == Get*) ]] && long=true
  program=$(_re300_diag_program) || return
  while read -r pid request rest; do
    if [[ $request == "(no" ]]; then
      $long || printf '%s\n' "$pid"
    elif [[ -n $request ]] && $long; then
      printf '%s\n' "$request"
    elif [[ $request == Get*Request ]]; then
      request=${request#Get}
      request=${request%Request}
      printf '%s\n' "${request,,}"
    elif [ -n "$request" ]; then
      printf '%s\n' "$request"
    fi
  done < <(timeout 5 "$program" list 2>/dev/null </dev/null)
}

# Prints the serial devices for -port, one a line: the stable names under
# /dev/serial/by-id, then the USB serial devices; /dev/tty* when there are
# none.
_re300_diag_ports() {
  local dev=$_re300_diag_root/dev path found=false
  for path in "$dev"/serial/by-id/* "$dev"/ttyUSB* "$dev"/ttyACM*; do
    [ -e "$path" ] || continue
    printf '%s\n' "$path"
    found=true
  done
  $found || compgen -f -- "$dev/tty"
}

# Prints the USB identity (VID:PID:SERIAL, or VID:PID without a serial
# number) of each USB serial adapter present, one a line, from sysfs: the
# USB device is the first folder above a tty's device that has an idVendor.
_re300_diag_usb_identities() {
  local tty device up vid pid serial
  for tty in "$_re300_diag_root"/sys/class/tty/*/device; do
    device=$(cd -P -- "$tty" 2>/dev/null && pwd) || continue
    for ((up = 0; up < 3; up++)); do
      [ -r "$device/idVendor" ] && break
      device=${device%/*}
    done
    if [ ! -r "$device/idVendor" ] || [ ! -r "$device/idProduct" ]; then
      continue
    fi
    read -r vid <"$device/idVendor"
    read -r pid <"$device/idProduct"
    serial=""
    [ -r "$device/serial" ] && read -r serial <"$device/serial"
    printf '%s\n' "$vid:$pid${serial:+:$serial}"
  done | sort -u
}

# Sets COMPREPLY to the identities for -usb that begin with the value being
# completed. bash splits words at ":" (COMP_WORDBREAKS), so the value is put
# together from the words around the colons, and each offer is cut to what
# follows the value's last colon, which is what bash replaces.
_re300_diag_usb() {
  local i=$COMP_CWORD value=""
  while ((i > 1)); do
    value=${COMP_WORDS[i]}$value
    [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]] || break
    ((i--))
  done
  [[ $value == -*=* ]] && value=${value#*=}
  mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_usb_identities)" -- "$value")
  if [[ $value == *:* && $COMP_WORDBREAKS == *:* ]]; then
    COMPREPLY=("${COMPREPLY[@]#"${value%"${value##*:}"}"}")
  fi
}

# Whether the word being completed is the value of -usb, bash's colon
# splitting taken into account.
_re300_diag_in_usb() {
  local i=$COMP_CWORD
  while ((i > 2)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i - 1]} == : ]]; do ((i--)); done
  local before=${COMP_WORDS[i - 1]}
  [[ $before == = ]] && before=${COMP_WORDS[i - 2]}
  [[ $before == -usb || $before == --usb || ${COMP_WORDS[i]} == -usb=* || ${COMP_WORDS[i]} == --usb=* ]]
}

# Sets COMPREPLY to the values flag $1 takes that begin with $2; returns 1 when
# the flag takes no value (a boolean flag).
_re300_diag_values() {
  local flag=${1#-} cur=$2
  flag=${flag#-}
  case $flag in
    config) __envobench_yaml_files "$cur" ;;
    port)
      if [ -z "$cur" ]; then
        mapfile -t COMPREPLY < <(_re300_diag_ports)
      else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      compopt -o filenames 2>/dev/null
      ;;
    trace)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      ;;
    baud) mapfile -t COMPREPLY < <(compgen -W '9600 19200 38400 57600 115200 230400' -- "$cur") ;;
    json | assignments) return 1 ;;
    *) COMPREPLY=() ;;
  esac
  return 0
}

# Whether a positional argument (the request, for "read") stands before the
# word being completed: flags end at the first word that is not one. The
# positional argument is left in _re300_diag_request, its position in
# _re300_diag_request_at.
_re300_diag_past_flags() {
  local subcommand=$1 i word flags
  mapfile -t flags < <(_re300_diag_flags "$subcommand")
  _re300_diag_request=""
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -*=*) ;;
      -*)
        # A flag that takes a value: skip the value, and an "=" that bash
        # split off (-config=file comes as -config, = and file).
        if __envobench_has_flag "$word" "${flags[@]}" && ! _re300_diag_boolean "${word##*-}"; then
          ((i++))
          [[ ${COMP_WORDS[i]:-} == = ]] && ((i++))
        fi
        ;;
      *)
        _re300_diag_request=$word
        _re300_diag_request_at=$i
        return 0
        ;;
    esac
  done
  return 1
}

# Prints the fields given a value between the request and the word being
# completed, one a line: FIELD=VALUE kept whole or split by bash at "=".
_re300_diag_given_fields() {
  local i word
  for ((i = _re300_diag_request_at + 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == = ]]; then
      printf '%s\n' "${COMP_WORDS[i - 1]}"
    elif [[ $word == [!-]*=* ]]; then
      printf '%s\n' "${word%%=*}"
    fi
  done
}

# Sets COMPREPLY to the FIELD= forms (or, after FIELD=, the values) of the
# request $1 that begin with the word being completed. A field already given
# is not offered again; an enum's values come by short name, or by the
# schema's name once the word begins with a capital letter.
_re300_diag_assignments() {
  local program forms cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  program=$(_re300_diag_program) || return
  forms=$(timeout 5 "$program" describe -assignments "$1" 2>/dev/null </dev/null)
  # bash splits FIELD=VALUE at "=": complete the value after it.
  local field=""
  if [[ $cur == = ]]; then
    field=$prev cur=""
  elif [[ $prev == = ]]; then
    field=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  if [ -n "$field" ]; then
    local values
    if [[ $cur == [A-Z]* ]]; then
      values=$(sed -n "s/^$field=\([A-Z].*\)/\1/p" <<<"$forms")
    else
      values=$(sed -n "s/^$field=\([^A-Z].*\)/\1/p" <<<"$forms")
    fi
    mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    return
  fi
  local given form offer=()
  given=$'\n'$(_re300_diag_given_fields)$'\n'
  while IFS= read -r form; do
    [[ $form == *= && $given != *$'\n'"${form%=}"$'\n'* ]] && offer+=("$form")
  done <<<"$forms"
  mapfile -t COMPREPLY < <(compgen -W "${offer[*]}" -- "$cur")
  compopt -o nospace 2>/dev/null
}

_re300_diag() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$_re300_diag_subcommands" -- "$cur")
    return
  fi
  local subcommand=${COMP_WORDS[1]}
  if [[ $subcommand == read || $subcommand == info || $subcommand == dump ]] && _re300_diag_in_usb; then
    _re300_diag_usb
    return
  fi
  # The value of the flag before, unless that flag is a boolean.
  __envobench_flag_value _re300_diag_flags _re300_diag_values "$subcommand" && return
  # Flags, also after the positional arguments (but for trace's file).
  if [[ $cur == -* ]] && ! { [[ $subcommand == trace ]] && _re300_diag_past_flags trace; }; then
    mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_flags "$subcommand")" -- "$cur")
    return
  fi
  # The trace file of the trace subcommand.
  if [[ $subcommand == trace ]] && ! _re300_diag_past_flags "$subcommand"; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return
  fi
  # After the request come its fields, FIELD=VALUE.
  if _re300_diag_past_flags "$subcommand"; then
    COMPREPLY=()
    [[ $subcommand == read ]] && _re300_diag_assignments "$_re300_diag_request"
    return
  fi
  if [[ $subcommand == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_re300_diag_subcommands" -- "$cur")
    return
  fi
  if [[ $subcommand == read || $subcommand == describe ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_requests "$cur")" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_flags "$subcommand")" -- "$cur")
}

complete -F _re300_diag re300-diag
