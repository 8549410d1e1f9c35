#!/usr/bin/env bash
# Installs the Debian packages that building and testing envobench need. Safe
# to run again: it installs only what is missing.
set -euo pipefail
source "$(dirname "$0")/lib/packages.sh"

packages=(
  cmake ninja-build g++ pkg-config
  lld lld-16  # the linker; lld 16 packs the relative relocations (cmake/link.cmake)
  libprotobuf-dev protobuf-compiler
  libfyaml-dev
  libserialport-dev
  libfmt-dev
  libutf8proc-dev
  liburiparser-dev
  nlohmann-json3-dev  # the hand-back records (internal/handback)
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  groff-base man-db  # the manual pages' checks
  gnuplot-nox   # scripts/plot-sweep.sh and its test
  nlohmann-json3-dev  # the commission report's JSON
  libmstch-dev        # the commission report's HTML, from its template
  python3-jsonschema  # validates status -json and the commission report against their schemas in docs/ in their tests
)
ensure_packages setup "${packages[@]}"
