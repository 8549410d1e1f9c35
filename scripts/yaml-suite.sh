#!/usr/bin/env bash
# Runs `envobench status -config` over the public YAML test suite and counts
# where its verdict differs from the suite's: a document the suite marks valid
# that envobench refuses as a syntax error, and a document the suite marks
# invalid (a file named `error` beside it) that envobench's parser accepts.
# A document refused for its keys, types or values (or failing later, at the
# card) counts as accepted by the parser. Documents without any content,
# which the loader refuses with "EOF", are counted on their own.
#
# Usage: scripts/yaml-suite.sh SUITE_DIR [BUILD_DIR]
# SUITE_DIR is a checkout of the public YAML test suite, read in place and
# never copied. BUILD_DIR (build/) holds envobench.
# Prints the counts, then one line per differing document.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 1)); then
  echo "usage: scripts/yaml-suite.sh SUITE_DIR [BUILD_DIR]" >&2
  exit 2
fi
suite=$1
envobench=${2:-build}/envobench
if [ ! -d "$suite" ] || [ ! -x "$envobench" ]; then
  echo "yaml-suite: need the suite folder ($suite) and a built $envobench" >&2
  exit 1
fi

# The strict decoder's own messages: the parser accepted the document.
decoder='field ".*"(\.\.\.)? not found|: expected an? [a-z]+, found|cannot decode|mapping key ".*" already defined|mapping keys must be scalars|is out of range|is not a whole number|map merge requires|anchor value contains itself|merge keys are nested|excessive aliasing|invalid duration'

valid=0 invalid=0 refused=0 loaded=0 empty=0
differ=()
while IFS= read -r doc; do
  dir=${doc%/in.yaml}
  out=$("$envobench" status -config "$doc" 2>&1 >/dev/null || true)
  syntax=no
  if [[ $out == *": EOF" ]]; then
    syntax=eof
  elif [[ $out =~ "parse config "[^:]*": yaml: " ]] && ! [[ $out =~ $decoder ]]; then
    syntax=yes
  fi
  if [ -e "$dir/error" ]; then
    invalid=$((invalid + 1))
    if [ "$syntax" = no ]; then
      loaded=$((loaded + 1))
      differ+=("invalid, accepted: ${dir#"$suite"/}: ${out:-loaded}")
    fi
  else
    valid=$((valid + 1))
    if [ "$syntax" = eof ]; then
      empty=$((empty + 1))
    elif [ "$syntax" = yes ]; then
      refused=$((refused + 1))
      differ+=("valid, refused: ${dir#"$suite"/}: $out")
    fi
  fi
done < <(find "$suite" -name in.yaml | sort)

echo "valid documents:   $valid, refused as syntax errors: $refused, without a document (EOF): $empty"
echo "invalid documents: $invalid, accepted by the parser: $loaded"
for line in "${differ[@]}"; do echo "$line"; done
