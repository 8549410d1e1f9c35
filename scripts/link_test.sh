#!/usr/bin/env bash
# Tests how a built program is linked:
#  - it is a position-independent executable (PIE) with a non-executable
#    stack and no relocations in its text;
#  - it has full RELRO: a GNU_RELRO segment and every symbol bound at
#    start-up (BIND_NOW), so the GOT is read-only once the program runs;
#  - with --only-used-libraries: each shared library it names (NEEDED) other
#    than its dynamic loader defines at least one symbol the program takes
#    from outside, so no library is loaded for nothing.
#
#   scripts/link_test.sh [--only-used-libraries] BINARY
set -uo pipefail
only_used=false
if [ "${1:-}" = "--only-used-libraries" ]; then
  only_used=true
  shift
fi
binary=$1
failures=0

fail() {
  echo "FAIL: $binary: $*" >&2
  failures=$((failures + 1))
}

headers=$(readelf -hW "$binary") || exit 1
segments=$(readelf -lW "$binary")
dynamic=$(readelf -dW "$binary")

grep -q 'Type: *DYN' <<<"$headers" || fail "not position-independent (ELF type is not DYN)"
grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "not marked PIE (FLAGS_1)"
grep -q '^ *INTERP ' <<<"$segments" || fail "no program interpreter: not an executable"
grep -q '^ *GNU_RELRO ' <<<"$segments" || fail "no GNU_RELRO segment"
grep -Eq '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" ||
  fail "symbols are bound lazily (no BIND_NOW): the GOT stays writable"
stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' <<<"$segments")
[ -n "$stack" ] || fail "no GNU_STACK segment: the stack would be executable"
[[ "$stack" == *E* ]] && fail "executable stack (GNU_STACK $stack)"
grep -Eq '\((TEXTREL)\)|\bTEXTREL\b' <<<"$dynamic" && fail "relocations in the text (TEXTREL)"

if $only_used; then
  interpreter=$(basename "$(sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p' <<<"$segments")")
  wanted=$(nm -D --undefined-only "$binary" | awk '{ sub(/@.*/, "", $2); print $2 }' | sort -u)
  while read -r name path; do
    [ "$name" = "$interpreter" ] && continue
    if [ ! -r "$path" ]; then
      fail "$name is not found"
      continue
    fi
    provided=$(nm -D --defined-only "$path" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort -u)
    used=$(comm -12 <(echo "$wanted") <(echo "$provided") | head -n 3 | tr '\n' ' ')
    if [ -z "$used" ]; then
      fail "needs $name but takes no symbol from it"
    else
      echo "$name: $used..."
    fi
  done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | while read -r name; do
    echo "$name $(ldd "$binary" | awk -v n="$name" '$1 == n && $2 == "=>" { print $3 }')"
  done)
fi

((failures == 0)) || exit 1
echo "$binary: PIE, full RELRO, non-executable stack$($only_used && echo ", only used libraries")"
