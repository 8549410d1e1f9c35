# The emulated totem: an arm64 Debian 12 userland booted by
# qemu-system-aarch64 (software emulation) from an initramfs, with a USB host
# controller to which the host plugs and unplugs emulated FTDI adapters
# (usb-serial) whose far side is a simulated card's pseudo-terminal.
# Source this file, then:
#   totem_userland CACHE             builds (or finds) the userland, sets
#                                    TOTEM_KERNEL, TOTEM_BASE (initramfs) and
#                                    TOTEM_ROOT (the same userland as an ext4
#                                    disk image)
#   totem_boot WORK EXTRA_CPIO       boots it with EXTRA_CPIO appended, the
#                                    initramfs as root, init's own console
#   totem_boot WORK EXTRA_CPIO STATE boots systemd from the root disk (a
#                                    snapshot of TOTEM_ROOT: the run's writes
#                                    outlive a reset, not the run) with the raw
#                                    ext4 image STATE as the state disk
#   totem_reset                      a hard reset (QMP system_reset, nothing in
#                                    the guest sees it coming); waits until the
#                                    guest answers again
#   totem_run CMD...                 runs a shell line in the guest; sets
#                                    TOTEM_OUT and TOTEM_RC
#   totem_plug ID PTY SERIAL PORT    plugs an adapter (chardev + usb-serial)
#   totem_unplug ID / totem_replug ID SERIAL PORT
#   totem_remove ID                  unplugs and forgets the chardev
#   totem_stop                       powers the guest off
# Everything the guest says on its console goes to WORK/console.log.

TOTEM_QEMU_PID=""
TOTEM_SEQ=0

# The userland's recipe. Everything that goes into it is in the cache key:
# this file (the package lists included) and mmdebstrap's version. The
# libraries that the package under test may depend on are downloaded into
# apt's cache, not installed, so that installing the package with apt proves
# its Depends line: a library it needs but does not name is missing, and one
# it names that is not here fails the installation (add it to the list).
totem_packages=(udev kmod linux-image-arm64 procps setserial systemd)
totem_libraries="libc6 (>= 2.34), libserialport0 (>= 0.1.1), libprotobuf32, libfyaml0, libutf8proc2, liburiparser1, libfmt9"

totem_userland() {
  local cache=$1
  local depends=$totem_libraries
  local key
  key=$( {
    cat "${BASH_SOURCE[0]}"
    dpkg-query -W -f='${Version}\n' mmdebstrap
  } | sha256sum | cut -c1-16)
  local dir=$cache/$key
  TOTEM_KERNEL=$dir/vmlinuz
  TOTEM_BASE=$dir/base.cpio
  TOTEM_ROOT=$dir/root.img
  mkdir -p "$cache"
  (
    flock 9
    [ -s "$dir/base.cpio" ] && [ -s "$dir/vmlinuz" ] && [ -s "$dir/root.img" ] && exit 0
    rm -rf --one-file-system "$dir" "$dir.tmp"
    mkdir -p "$dir.tmp"
    local root=$dir.tmp/root
    # The kernel keeps only its USB, tty and virtio modules and what the root
    # and state disks need (virtio_blk, ext4 and the libraries and checksums
    # it uses): the rest would make the initramfs several times larger and the
    # boot slower.
    # The kernel package would build Debian's own initramfs under qemu-user
    # (minutes) for nothing: the guest boots from this userland instead.
    mmdebstrap --quiet --arch=arm64 --variant=minbase --skip=cleanup/apt \
      --include="$(IFS=,; echo "${totem_packages[*]}")" \
      --essential-hook='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs
        ln -sf /bin/true "$1/usr/sbin/update-initramfs"' \
      --customize-hook="chroot \"\$1\" apt-get satisfy -y -q --download-only '$depends'" \
      --customize-hook='for k in "$1"/lib/modules/*; do
          find "$k/kernel" -mindepth 1 -maxdepth 1 ! -name drivers ! -name fs ! -name lib ! -name crypto -exec rm -rf {} +
          find "$k/kernel/drivers" -mindepth 1 -maxdepth 1 ! -name usb ! -name tty ! -name char ! -name virtio ! -name block -exec rm -rf {} +
          find "$k/kernel/fs" -mindepth 1 -maxdepth 1 ! -name ext4 ! -name jbd2 ! -name "mbcache.ko*" -exec rm -rf {} +
          chroot "$1" depmod -a "$(basename "$k")"
        done' \
      --customize-hook='rm -rf "$1"/usr/share/doc/* "$1"/usr/share/man/* "$1"/usr/share/locale/* "$1"/boot/initrd.img*' \
      bookworm "$root" >&2 || exit 1
    cp "$(ls "$root"/boot/vmlinuz-* | head -n 1)" "$dir.tmp/vmlinuz"
    rm -rf "$root"/boot/*
    (cd "$root" && find . -xdev -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc) >"$dir.tmp/base.cpio"
    # The root disk of the boot with systemd: the same tree, sparse.
    mke2fs -q -t ext4 -L totem-root -d "$root" "$dir.tmp/root.img" 2G >&2 || exit 1
    rm -rf --one-file-system "$root"
    mv "$dir.tmp" "$dir"
    # Userlands of older recipes are not used again.
    find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf --one-file-system {} +
  ) 9>"$cache/.lock"
}

# ---- the guest ----

totem_boot() {
  local work=$1 extra=$2 state=${3:-}
  TOTEM_WORK=$work
  cat "$TOTEM_BASE" "$extra" >"$work/initrd.cpio"
  rm -f "$work"/con.{in,out} "$work"/qmp.{in,out}
  mkfifo "$work/con.in" "$work/con.out" "$work/qmp.in" "$work/qmp.out"
  # Opened for reading and writing, so neither side waits for the other.
  exec {TOTEM_CON_TO}<>"$work/con.in" {TOTEM_CON_FROM}<>"$work/con.out"
  exec {TOTEM_QMP_TO}<>"$work/qmp.in" {TOTEM_QMP_FROM}<>"$work/qmp.out"
  local append="console=ttyAMA0 quiet loglevel=1 rdinit=/init" mode=(-no-reboot)
  if [ -n "$state" ]; then
    # A reset must boot again here, not end qemu as -no-reboot would; systemd
    # keeps its status off the console (the host reads answers there), and
    # the console is the host's, not a login's.
    append+=" totem.boot=systemd systemd.show_status=0 systemd.firstboot=off systemd.mask=serial-getty@ttyAMA0.service"
    mode=(-drive "file=$TOTEM_ROOT,format=raw,if=none,id=root,snapshot=on" -device virtio-blk-pci,drive=root
      -drive "file=$state,format=raw,if=none,id=state" -device virtio-blk-pci,drive=state)
  fi
  qemu-system-aarch64 -M virt -cpu cortex-a57 -smp 2 -m 1536 \
    -kernel "$TOTEM_KERNEL" -initrd "$work/initrd.cpio" \
    -append "$append" \
    -nodefaults -display none "${mode[@]}" \
    -chardev pipe,id=con,path="$work/con" -serial chardev:con \
    -chardev pipe,id=qmp,path="$work/qmp" -mon chardev=qmp,mode=control \
    -device qemu-xhci,id=xhci \
    >"$work/qemu.out" 2>&1 &
  TOTEM_QEMU_PID=$!
  : >>"$work/console.log"
  : >>"$work/qmp.log"
  totem_qmp '{"execute":"qmp_capabilities"}' || return 1
  totem_ready
}

# Waits (up to 600 s) for the guest's console to say it is ready.
totem_ready() {
  totem_expect "@@READY" 600 && return 0
  echo "totem: the guest did not come up; its console:" >&2
  tail -n 30 "$TOTEM_WORK/console.log" >&2
  cat "$TOTEM_WORK/qemu.out" >&2
  return 1
}

totem_reset() {
  echo "### system_reset" >>"$TOTEM_WORK/console.log"
  totem_qmp '{"execute":"system_reset"}' && totem_ready
}

# Reads console lines until one equals $1, for at most $2 seconds.
totem_expect() {
  local want=$1 limit=$2 line
  local end=$((SECONDS + limit))
  while ((SECONDS < end)); do
    if IFS= read -r -t 5 -u "$TOTEM_CON_FROM" line; then
      line=${line%$'\r'}
      printf '%s\n' "$line" >>"$TOTEM_WORK/console.log"
      [ "$line" = "$want" ] && return 0
    fi
    kill -0 "$TOTEM_QEMU_PID" 2>/dev/null || return 1
  done
  return 1
}

# Runs one shell line in the guest (in /root) and waits for it, for at most
# ENVOBENCH_TOTEM_RUN_LIMIT seconds (default 300). TOTEM_OUT is what it
# printed, TOTEM_RC its exit status (255 when the guest did not answer).
totem_run() {
  local cmd="$*" id line
  TOTEM_SEQ=$((TOTEM_SEQ + 1))
  id=r$TOTEM_SEQ
  TOTEM_OUT=""
  TOTEM_RC=255
  printf '%s %s\n' "$id" "$cmd" >&"$TOTEM_CON_TO"
  echo "### $cmd" >>"$TOTEM_WORK/console.log"
  totem_expect "@@BEGIN $id" "${ENVOBENCH_TOTEM_RUN_LIMIT:-300}" || return 1
  local end=$((SECONDS + 60)) out=""
  while ((SECONDS < end)); do
    IFS= read -r -t 5 -u "$TOTEM_CON_FROM" line || continue
    line=${line%$'\r'}
    printf '%s\n' "$line" >>"$TOTEM_WORK/console.log"
    if [[ $line == "@@END $id "* ]]; then
      TOTEM_OUT=${out%$'\n'}
      TOTEM_RC=${line##* }
      return 0
    fi
    out+=$line$'\n'
  done
  return 1
}

# Sends one QMP command and waits for its answer; events on the way are
# logged. Fails when the answer is an error.
totem_qmp() {
  local cmd=$1 line
  printf '%s\n' "$cmd" >&"$TOTEM_QMP_TO"
  echo ">>> $cmd" >>"$TOTEM_WORK/qmp.log"
  local end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    IFS= read -r -t 5 -u "$TOTEM_QMP_FROM" line || continue
    echo "$line" >>"$TOTEM_WORK/qmp.log"
    case $line in
      *'"QMP"'* | *'"event"'*) continue ;;
      *'"return"'*) return 0 ;;
      *'"error"'*)
        echo "totem: QMP refused $cmd: $line" >&2
        return 1
        ;;
    esac
  done
  echo "totem: QMP did not answer $cmd" >&2
  return 1
}

# An FTDI adapter (VID 0403, PID 6001, manufacturer QEMU) with serial number
# SERIAL on root-hub port PORT, its line the pseudo-terminal PTY.
totem_plug() {
  local id=$1 pty=$2 serial=$3 port=$4
  totem_qmp "{\"execute\":\"chardev-add\",\"arguments\":{\"id\":\"c$id\",\"backend\":{\"type\":\"serial\",\"data\":{\"device\":\"$pty\"}}}}" &&
    totem_replug "$id" "$serial" "$port"
}

totem_replug() {
  local id=$1 serial=$2 port=$3
  totem_qmp "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-serial\",\"id\":\"$id\",\"chardev\":\"c$id\",\"bus\":\"xhci.0\",\"port\":\"$port\",\"serial\":\"$serial\"}}"
}

# Unplugs adapter $1 and waits (up to 30 s) until qemu reports it deleted:
# before that, its id and its chardev are still taken.
totem_unplug() {
  local id=$1 line
  local mark
  mark=$(wc -l <"$TOTEM_WORK/qmp.log")
  totem_qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$id\"}}" || return 1
  local end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    tail -n +"$((mark + 1))" "$TOTEM_WORK/qmp.log" | grep -q "\"DEVICE_DELETED\".*\"device\": \"$id\"" && return 0
    IFS= read -r -t 1 -u "$TOTEM_QMP_FROM" line && echo "$line" >>"$TOTEM_WORK/qmp.log"
  done
  echo "totem: qemu did not report $id deleted" >&2
  return 1
}

totem_remove() {
  local id=$1
  totem_unplug "$id" || true
  totem_qmp "{\"execute\":\"chardev-remove\",\"arguments\":{\"id\":\"c$id\"}}" || true
}

totem_stop() {
  [ -n "$TOTEM_QEMU_PID" ] || return 0
  if kill -0 "$TOTEM_QEMU_PID" 2>/dev/null; then
    printf '{"execute":"quit"}\n' >&"$TOTEM_QMP_TO" 2>/dev/null || true
    local _
    for _ in $(seq 50); do
      kill -0 "$TOTEM_QEMU_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$TOTEM_QEMU_PID" 2>/dev/null || true
  fi
  wait "$TOTEM_QEMU_PID" 2>/dev/null || true
  TOTEM_QEMU_PID=""
  exec {TOTEM_CON_TO}>&- {TOTEM_CON_FROM}<&- {TOTEM_QMP_TO}>&- {TOTEM_QMP_FROM}<&-
}
