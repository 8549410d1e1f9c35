#!/usr/bin/env bash
# Cross-builds everything for 64-bit Arm (the totem's computer) into
# build-arm64/ with Debian's cross toolchain and the arm64 libraries, and runs
# the test suite under qemu user emulation. Installs what is missing (as root;
# safe to run again). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Build machine: cross compiler, emulator, protobuf compiler. Target (arm64,
# through multiarch): the libraries the program and its tests link.
host_packages=(cmake ninja-build pkg-config protobuf-compiler g++-aarch64-linux-gnu qemu-user-static)
arm64_packages=(libprotobuf-dev libyaml-cpp-dev libserialport-dev libfmt-dev libutf8proc-dev
  liburiparser-dev libgtest-dev libgmock-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${host_packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${arm64_packages[@]}"; do installed "$p:arm64" || missing+=("$p:arm64"); done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-arm64: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The end-to-end tests start the built arm64 programs themselves; the kernel
# hands those to qemu only once the binfmt_misc entry for aarch64 exists.
binfmt=/proc/sys/fs/binfmt_misc
register_binfmt() {
  [ -e "$binfmt/qemu-aarch64" ] && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
  fi
  [ -e "$binfmt/qemu-aarch64" ] && return 0
  # The rule that qemu-user-static ships for systemd-binfmt.
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register"
}
if ! register_binfmt; then
  echo "test-arm64: cannot register qemu-aarch64 with binfmt_misc (run as root); the end-to-end tests need it" >&2
  exit 1
fi

build=build-arm64
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DENVOBENCH_WERROR="$werror" >/dev/null
cmake --build "$build"

# Emulation is several times slower than the real board: generous timeouts.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
