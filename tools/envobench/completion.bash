# bash completion for envobench: the commands, each command's flags, and the
# values of -relay, -channel and -config (YAML files). Installed as
# /usr/share/bash-completion/completions/envobench.

# Prints the flags of command $1, one a line.
_envobench_flags() {
  case $1 in
    status) echo -config ;;
    relay-temporary) printf '%s\n' -config -relay -closed -restore-after -confirm -confirm-power-cut ;;
    fan-temporary) printf '%s\n' -config -channel -speed -restore-after -confirm ;;
    fan-sweep) printf '%s\n' -config -start -end -step -settle -confirm ;;
    watch-inputs) printf '%s\n' -config -interval ;;
  esac
}

# Sets COMPREPLY to the values flag $1 takes that begin with $2; returns 1 when
# the flag takes no value (a boolean flag).
_envobench_values() {
  local flag=${1#-} cur=$2
  flag=${flag#-}
  case $flag in
    relay) mapfile -t COMPREPLY < <(compgen -W 'power heater' -- "$cur") ;;
    channel) mapfile -t COMPREPLY < <(compgen -W '1 2' -- "$cur") ;;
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
    closed | confirm | confirm-power-cut) return 1 ;;
    *) COMPREPLY=() ;;  # a number or a duration: nothing to offer
  esac
  return 0
}

# Whether $2 (with one or two leading minuses) is a flag of command $1.
_envobench_is_flag() {
  local name=${2#-}
  name=${name#-}
  # No pipe into "grep -q": grep quits at the first match, the writer may
  # then die of SIGPIPE, and under "set -o pipefail" (which an interactive
  # shell may have) the answer would be "no" at random.
  local flags
  flags=$(_envobench_flags "$1")
  [[ $'\n'$flags$'\n' == *$'\n'"-$name"$'\n'* ]]
}

_envobench() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'status relay-temporary fan-temporary fan-sweep watch-inputs' -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]} flag=""
  # A value after "=": bash splits -relay=po into -relay, = and po.
  if [[ $cur == = ]]; then
    flag=$prev cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 3)); then
    flag=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -*=* ]]; then  # "=" is not a word break here
    _envobench_values "${cur%%=*}" "${cur#*=}" || COMPREPLY=()
    COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
    return
  elif ((COMP_CWORD > 2)) && [[ $prev == -* ]]; then
    flag=$prev
  fi
  # The value of the flag before, unless that flag is a boolean.
  if [ -n "$flag" ] && _envobench_is_flag "$command" "$flag" && _envobench_values "$flag" "$cur"; then
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$(_envobench_flags "$command")" -- "$cur")
}

complete -F _envobench envobench
