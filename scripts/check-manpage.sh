#!/usr/bin/env bash
# Checks the manual page: groff formats it without a warning and man renders
# it. Installs groff and man-db when they are missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
page=docs/envobench.1

missing=()
command -v groff >/dev/null || missing+=(groff-base)
command -v man >/dev/null || missing+=(man-db)
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-manpage: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Any word from groff or man on standard error is a fault of the page.
for check in "groff -man -ww -z $page" "man -l $page"; do
  complaints=$(MANWIDTH=80 $check 2>&1 >/dev/null) || { echo "$complaints" >&2; exit 1; }
  if [ -n "$complaints" ]; then
    echo "$complaints" >&2
    exit 1
  fi
done
echo "check-manpage: $page formats cleanly"
