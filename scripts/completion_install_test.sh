#!/usr/bin/env bash
# The bash completions as the package installs them: each program's script,
# loaded from .../bash-completion/completions as bash-completion loads it,
# finds the part the scripts share in ../helpers and completes with it.
#
#   scripts/completion_install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
completions=$work/root/usr/share/bash-completion/completions
[ -r "$work/root/usr/share/bash-completion/helpers/envobench-common.bash" ] || {
  echo "FAIL: the shared part is not installed in bash-completion/helpers" >&2
  exit 1
}

mkdir -p "$work/configs"
touch "$work/configs/agent.yaml" "$work/configs/notes.txt"
cd "$work"
failures=0
# complete SCRIPT WORD...: what the installed SCRIPT offers for WORD..., in a
# fresh bash that has nothing else loaded.
complete_with() {
  env -i PATH="$PATH" bash --norc --noprofile -c 'source "$1"; shift
    f=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$f"; echo "${COMPREPLY[*]}"' _ "$@" 2>&1
}
for program in envobench re300-diag; do
  command=status
  [ "$program" = re300-diag ] && command=info
  got=$(complete_with "$completions/$program" "$program" "$command" -config configs/)
  if [ "$got" != "configs/agent.yaml" ]; then
    echo "FAIL: installed $program: [$program $command -config configs/] offers [$got], want [configs/agent.yaml]" >&2
    failures=$((failures + 1))
  fi
done
got=$(complete_with "$completions/envobench" envobench relay-temporary -relay "")
[ "$got" = "power heater" ] || {
  echo "FAIL: installed envobench: -relay offers [$got]" >&2
  failures=$((failures + 1))
}
((failures == 0)) || exit 1
echo "installed completions: all cases passed"
