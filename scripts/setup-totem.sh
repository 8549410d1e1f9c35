#!/usr/bin/env bash
# Installs what the emulated totem (scripts/test-totem.sh) needs on top of the
# arm64 cross build (scripts/setup-arm64.sh): the system emulator for 64-bit
# Arm, mmdebstrap and arch-test to build an arm64 Debian userland, qemu's user
# emulation for running that userland's maintainer scripts, and cpio to pack it
# as an initramfs, e2fsprogs to make its root disk and the state disk (ext4
# images), jq to read the simulated cards' logs. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages setup-totem qemu-system-arm qemu-user-static mmdebstrap arch-test cpio e2fsprogs jq
