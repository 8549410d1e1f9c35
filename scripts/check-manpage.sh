#!/usr/bin/env bash
# Checks the manual pages in docs/: groff formats each without a warning and
# man renders it without a complaint (as lintian checks them). Installs groff
# and man-db when they are missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/packages.sh
ensure_packages check-manpage groff-base man-db >/dev/null

# Any word from groff or man on standard error is a fault of the page.
for page in docs/*.1; do
  for check in "groff -man -ww -z $page" "man --warnings -l $page"; do
    complaints=$(MANWIDTH=80 $check 2>&1 >/dev/null) || { echo "$complaints" >&2; exit 1; }
    if [ -n "$complaints" ]; then
      echo "$page: $complaints" >&2
      exit 1
    fi
  done
  echo "check-manpage: $page formats cleanly"
done
