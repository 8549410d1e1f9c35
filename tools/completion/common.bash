# The pieces of bash completion that the completions of envobench and
# re300-diag share, sourced by each of them: a program whose first word is a
# command (or subcommand) with its own flags, flags written -name, --name,
# -name value or -name=value. Installed as
# /usr/share/bash-completion/helpers/envobench-common.bash.

# Whether word $1 (with one or two leading minuses, without "=") is one of
# the flags $2...
__envobench_has_flag() {
  local name=${1#-} flag
  name=-${name#-}
  shift
  for flag; do
    [[ $flag == "$name" ]] && return 0
  done
  return 1
}

# Sets COMPREPLY to the folders, to walk into, and the YAML files that begin
# with $1.
__envobench_yaml_files() {
  local path
  COMPREPLY=()
  while IFS= read -r path; do
    if [ -d "$path" ]; then
      COMPREPLY+=("$path")
    else
      case $path in *.yaml | *.yml) COMPREPLY+=("$path") ;; esac
    fi
  done < <(compgen -f -- "$1")
  compopt -o filenames 2>/dev/null
}

# Completes the value of a flag when the word being completed is one: after
# "-flag", after "-flag =" (bash splits -flag=v into -flag, = and v) or in
# "-flag=v" kept whole. $1 prints the flags of command $3, one a line; $2
# FLAG CUR sets COMPREPLY to the values of FLAG that begin with CUR and
# returns 1 for a flag that takes none (a boolean). Returns 1 when the word
# is no flag's value.
__envobench_flag_value() {
  local flags=$1 values=$2 command=$3
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} flag=""
  if [[ $cur == = ]]; then
    flag=$prev cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 3)); then
    flag=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == -*=* ]]; then
    "$values" "${cur%%=*}" "${cur#*=}" || COMPREPLY=()
    COMPREPLY=("${COMPREPLY[@]/#/${cur%%=*}=}")
    return 0
  elif ((COMP_CWORD > 2)) && [[ $prev == -* ]]; then
    flag=$prev
  fi
  [ -n "$flag" ] || return 1
  local known
  mapfile -t known < <("$flags" "$command")
  __envobench_has_flag "$flag" "${known[@]}" && "$values" "$flag" "$cur"
}
