# bash completion for re300-sim, the simulated RE300 card: its flags, file
# names for -link, -log and -state, and the values of -misreport-relay and
# -invalid. Installed as /usr/share/bash-completion/completions/re300-sim.

# The flags that take no value, and those that take one.
_re300_sim_switches='-glass-broken -noise -bytewise -stale-answer -version -h'
_re300_sim_valued='-link -log -state -control -address -relays -fans -temperature -ds18b20 -humidity
  -fan-max-rpm -fan-noise -fan-lag -door-period -rain-period -smog -invalid
  -misreport-relay -seed -name -uuid -reject -drop -ignore -delay -byte-gap -vanish-after -vanish-on
  -vanish-for -stall-after -stall-for'

# Sets COMPREPLY to the values of flag $1 that begin with $2.
_re300_sim_values() {
  local flag=${1#-}
  flag=${flag#-}
  case $flag in
    link | log | state | control)
      mapfile -t COMPREPLY < <(compgen -f -- "$2")
      compopt -o filenames 2>/dev/null
      ;;
    misreport-relay) mapfile -t COMPREPLY < <(compgen -W 'heater power' -- "$2") ;;
    invalid)
      # A comma-separated list: complete its last item.
      local done=""
      [[ $2 == *,* ]] && done=${2%,*},
      mapfile -t COMPREPLY < <(compgen -P "$done" -W 'temperature humidity luminance brightness fan
        vibration door glass extern fans inputs' -- "${2##*,}")
      compopt -o nospace 2>/dev/null
      ;;
    *) COMPREPLY=() ;;  # a number, a duration or a rule: nothing to offer
  esac
}

_re300_sim() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} flag=""
  if [[ $cur == = ]]; then
    flag=$prev cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
    flag=${COMP_WORDS[COMP_CWORD - 2]}
  elif ((COMP_CWORD > 1)) && [[ $prev == -* ]]; then
    flag=$prev
  fi
  local name=${flag#-}
  name=-${name#-}
  if [ -n "$flag" ] && [[ " ${_re300_sim_valued//$'\n'/ } " == *" $name "* ]]; then
    _re300_sim_values "$flag" "$cur"
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "$_re300_sim_switches $_re300_sim_valued" -- "$cur")
}

complete -F _re300_sim re300-sim
