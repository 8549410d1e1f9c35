#!/usr/bin/env bash
# Installs what cross-building envobench for 64-bit Arm needs: Debian's cross
# toolchain, lld (the linker, cmake/link.cmake), qemu user emulation, the build
# machine's protobuf compiler, and the arm64 builds of the libraries through
# multiarch. Safe to run again: it installs only what is missing.
#
# One development package, liburiparser-dev, cannot be installed for two
# architectures at once: installing the arm64 one removes the build machine's.
# Its arm64 files are unpacked into build-arm64-deps/ instead, over the arm64
# runtime library that multiarch does install; the toolchain file
# cmake/aarch64-linux-gnu.cmake looks there.
set -euo pipefail
cd "$(dirname "$0")/.."

host_packages=(cmake ninja-build pkg-config dpkg-dev protobuf-compiler g++-aarch64-linux-gnu
  binutils-aarch64-linux-gnu lld lld-16 qemu-user-static
  nlohmann-json3-dev)  # header-only, one copy serves both architectures
arm64_packages=(libprotobuf-dev libserialport-dev libfmt-dev libutf8proc-dev libgtest-dev
  libgmock-dev libfyaml-dev liburiparser1 libmstch-dev)
unpacked_packages=(liburiparser-dev)
deps=build-arm64-deps

source scripts/lib/packages.sh

# apt finds the arm64 packages once arm64 is a foreign architecture of dpkg.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup-arm64: arm64 is not a foreign architecture (run as root to add it)" >&2
    exit 1
  fi
  dpkg --add-architecture arm64
fi
# The build machine's own copy of the single-architecture package too.
ensure_packages setup-arm64 "${host_packages[@]}" "${arm64_packages[@]/%/:arm64}" \
  "${unpacked_packages[@]/%/:$(dpkg --print-architecture)}"

# The unpacked arm64 development files, redone when the versions change.
wanted=$(pwd; for p in "${unpacked_packages[@]}"; do
  echo "$p $(apt-cache policy "$p:arm64" | sed -n 's/ *Candidate: //p')"
done)
if [ "$(cat "$deps/versions" 2>/dev/null)" != "$wanted" ]; then
  rm -rf "$deps"
  mkdir -p "$deps/debs"
  (cd "$deps/debs" && apt-get download -q -o APT::Sandbox::User=root \
    "${unpacked_packages[@]/%/:arm64}" >/dev/null)
  for deb in "$deps"/debs/*.deb; do dpkg-deb -x "$deb" "$deps"; done
  rm -rf "$deps/debs"
  libdir=/usr/lib/aarch64-linux-gnu
  # The shared objects themselves are the installed arm64 runtime libraries.
  for lib in "$libdir"/liburiparser.so.*; do
    ln -sfn "$lib" "$deps$libdir/$(basename "$lib")"
  done
  # pkg-config files name their prefix absolutely; point them here.
  sed -i "s|^prefix=/usr\$|prefix=$(pwd)/$deps/usr|" "$deps$libdir"/pkgconfig/*.pc
  echo "$wanted" >"$deps/versions"
fi
