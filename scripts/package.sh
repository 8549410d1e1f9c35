#!/usr/bin/env bash
# Builds the Debian packages of envobench (envobench and re300-sim in /usr/bin,
# the manual page) for amd64 and, from the cross build, for arm64. The .deb
# files land in build-pkg/. Installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-arm64.sh
bash scripts/check-manpage.sh

out=build-pkg

# package ARCH [extra CMake arguments...]
package() {
  local arch=$1
  shift
  local dir="$out/$arch"
  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DENVOBENCH_TESTS=OFF \
    -DENVOBENCH_BENCHMARKS=OFF \
    "$@" >/dev/null
  cmake --build "$dir"
  # dpkg-shlibdeps reads the package architecture from DEB_HOST_ARCH and
  # looks the libraries' dependencies up for that architecture.
  (cd "$dir" && DEB_HOST_ARCH="$arch" cpack -G DEB >/dev/null)
  mv "$dir"/envobench_*_"$arch".deb "$out"/
}

rm -f "$out"/envobench_*.deb
package "$(dpkg --print-architecture)"
package arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

for deb in "$out"/envobench_*.deb; do
  echo "$deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'
done
