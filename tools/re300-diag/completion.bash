# bash completion for re300-diag: the subcommands, each subcommand's flags,
# YAML files for -config, files for -port, -trace and trace, after "read" and "describe" the
# names of the allowlisted requests and after the request its FIELD= forms
# and enum values, which it asks the program itself for. Installed as
# /usr/share/bash-completion/completions/re300-diag.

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

# Prints the names that "read" takes, one a line: each allowlisted request's
# message name, or its identifier where the schema has no message for it.
_re300_diag_requests() {
  local program pid request rest
  program=$(_re300_diag_program) || return
  while read -r pid request rest; do
    if [[ $request == "(no" ]]; then
      printf '%s\n' "$pid"
    elif [ -n "$request" ]; then
      printf '%s\n' "$request"
    fi
  done < <(timeout 5 "$program" list 2>/dev/null </dev/null)
}

# Sets COMPREPLY to the values flag $1 takes that begin with $2; returns 1 when
# the flag takes no value (a boolean flag).
_re300_diag_values() {
  local flag=${1#-} cur=$2
  flag=${flag#-}
  case $flag in
    config)
      # Folders, to walk into, and YAML files.
      local path
      COMPREPLY=()
      while IFS= read -r path; do
        if [ -d "$path" ]; then
          COMPREPLY+=("$path")
        else
          case $path in *.yaml | *.yml) COMPREPLY+=("$path") ;; esac
        fi
      done < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      ;;
    port)
      COMPREPLY=()
      mapfile -t COMPREPLY < <(compgen -f -- "${cur:-/dev/tty}")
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

# Whether $2 (with one or two leading minuses) is a flag of subcommand $1.
_re300_diag_is_flag() {
  local name=${2#-}
  name=${name#-}
  # No pipe into "grep -q": grep quits at the first match, the writer may
  # then die of SIGPIPE, and under "set -o pipefail" (which an interactive
  # shell may have) the answer would be "no" at random.
  local flags
  flags=$(_re300_diag_flags "$1")
  [[ $'\n'$flags$'\n' == *$'\n'"-$name"$'\n'* ]]
}

# Whether a positional argument (the request, for "read") stands before the
# word being completed: flags end at the first word that is not one. The
# positional argument is left in _re300_diag_request.
_re300_diag_past_flags() {
  local subcommand=$1 i word
  _re300_diag_request=""
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -*=*) ;;
      -*)
        # A flag that takes a value: skip the value, and an "=" that bash
        # split off (-config=file comes as -config, = and file).
        if _re300_diag_is_flag "$subcommand" "$word" && ! _re300_diag_boolean "${word##*-}"; then
          ((i++))
          [[ ${COMP_WORDS[i]:-} == = ]] && ((i++))
        fi
        ;;
      *)
        _re300_diag_request=$word
        return 0
        ;;
    esac
  done
  return 1
}

# Sets COMPREPLY to the FIELD= forms (or, after FIELD=, the values) of the
# request $1 that begin with the word being completed.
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
    mapfile -t COMPREPLY < <(compgen -W "$(sed -n "s/^$field=\(..*\)/\1/p" <<<"$forms")" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$(grep '=$' <<<"$forms")" -- "$cur")
  compopt -o nospace 2>/dev/null
}

_re300_diag() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'list read info dump trace describe help' -- "$cur")
    return
  fi
  local subcommand=${COMP_WORDS[1]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]} flag=""
  # A value after "=": bash splits -config=co into -config, = and co.
  if [[ $cur == = ]]; then
    flag=$prev cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 3)); then
    flag=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -*=* ]]; then  # "=" is not a word break here
    _re300_diag_values "${cur%%=*}" "${cur#*=}" || COMPREPLY=()
    COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
    return
  elif ((COMP_CWORD > 2)) && [[ $prev == -* ]]; then
    flag=$prev
  fi
  # The value of the flag before, unless that flag is a boolean.
  if [ -n "$flag" ] && _re300_diag_is_flag "$subcommand" "$flag" && _re300_diag_values "$flag" "$cur"; then
    return
  fi
  # The trace file of the trace subcommand.
  if [[ $subcommand == trace && $cur != -* ]] && ! _re300_diag_past_flags "$subcommand"; then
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
    mapfile -t COMPREPLY < <(compgen -W 'list read info dump trace describe help' -- "$cur")
    return
  fi
  if [[ ($subcommand == read || $subcommand == describe) && $cur != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_requests)" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$(_re300_diag_flags "$subcommand")" -- "$cur")
}

complete -F _re300_diag re300-diag
