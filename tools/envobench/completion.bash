# bash completion for envobench: the commands, each command's flags, and the
# values of -relay, -channel, -config (YAML files), -report (folders) and
# commission's -only and -skip (its steps, each of a comma-separated list). Installed as
# /usr/share/bash-completion/completions/envobench.

# The pieces shared with re300-diag's completion: beside the installed
# completions in ../helpers, in the source tree in ../completion.
for _envobench_common in "$(dirname -- "${BASH_SOURCE[0]}")"/{../helpers/envobench-common.bash,../completion/common.bash}; do
  # shellcheck source=/dev/null
  [ -r "$_envobench_common" ] && source "$_envobench_common" && break
done
unset _envobench_common

# Prints the flags of command $1, one a line.
_envobench_flags() {
  case $1 in
    status) printf '%s\n' -config -json ;;
    relay-temporary) printf '%s\n' -config -relay -closed -restore-after -confirm -confirm-power-cut ;;
    fan-temporary) printf '%s\n' -config -channel -speed -restore-after -confirm ;;
    fan-sweep) printf '%s\n' -config -start -end -step -settle -confirm ;;
    watch-inputs) printf '%s\n' -config -interval ;;
    recover) printf '%s\n' -config -all ;;
    commission)
      printf '%s\n' -config -confirm -confirm-power-cut -report -unattended -only -skip -hold -settle -input-wait
      ;;
  esac
}

# The steps of commission, in the order they run.
_envobench_steps='card heater power fan1 fan2 fan-curve door glass rain external light probe final'

# Sets COMPREPLY to the values flag $1 takes that begin with $2; returns 1 when
# the flag takes no value (a boolean flag).
_envobench_values() {
  local flag=${1#-} cur=$2
  flag=${flag#-}
  case $flag in
    relay) mapfile -t COMPREPLY < <(compgen -W 'power heater' -- "$cur") ;;
    channel) mapfile -t COMPREPLY < <(compgen -W '1 2' -- "$cur") ;;
    config) __envobench_yaml_files "$cur" ;;
    report)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      compopt -o filenames 2>/dev/null
      ;;
    only | skip)
      # The last step of the list; the ones before it stay as written.
      local done=""
      [[ $cur == *,* ]] && done=${cur%,*},
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "$_envobench_steps" -- "${cur##*,}")
      ;;
    closed | confirm | confirm-power-cut | json | all | unattended) return 1 ;;
    *) COMPREPLY=() ;;  # a number or a duration: nothing to offer
  esac
  return 0
}

_envobench() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'status relay-temporary fan-temporary fan-sweep watch-inputs recover commission' -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]}
  __envobench_flag_value _envobench_flags _envobench_values "$command" && return
  mapfile -t COMPREPLY < <(compgen -W "$(_envobench_flags "$command")" -- "$cur")
}

complete -F _envobench envobench
