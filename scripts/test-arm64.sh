#!/usr/bin/env bash
# Cross-builds everything for 64-bit Arm (the totem's computer) into
# build-arm64/ with Debian's cross toolchain and the arm64 libraries, and runs
# the test suite under qemu user emulation. Installs what is missing (as root;
# safe to run again). Extra arguments go to ctest. Exits with 77 when this
# machine cannot hand arm64 programs to qemu (binfmt_misc), before building.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-arm64.sh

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
  exit 77
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset arm64 -DENVOBENCH_WERROR="$werror" >/dev/null
cmake --build --preset arm64

# Emulation is several times slower than the real board: the preset's
# timeouts are generous.
ctest --preset arm64 -j "$(nproc)" "$@"
