#!/usr/bin/env bash
# Installs the Debian packages that building and testing envobench need. Safe
# to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libprotobuf-dev protobuf-compiler
  libyaml-cpp-dev
  libserialport-dev
  libfmt-dev
  libutf8proc-dev
  liburiparser-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  groff-base man-db  # the manual page's checks
  gnuplot-nox   # scripts/plot-sweep.sh and its test
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
