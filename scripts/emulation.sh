#!/usr/bin/env bash
# Lets this machine run programs of other architectures through qemu-user,
# as scripts/image.sh and tests/image/run.sh need for the arm64 image: its
# maintainer scripts run while its root file system is made, and its
# containers run in the smoke test.
#
#   scripts/emulation.sh ARCH...      (Debian's names: arm64)
#
# Mounts binfmt_misc where it is not mounted and enables Debian's qemu
# entry for each ARCH (update-binfmts, from qemu-user-static and
# binfmt-support: packaging/emulation-packages.txt). The entry must open the
# emulator when it is registered (flag F), so that it also runs programs
# inside containers and chroots, which have no emulator of their own.
# Exits 0 when every ARCH is set up, 3 when the kernel has no binfmt_misc
# (nothing can be done here), 1 on any other failure; says why on stderr.
# Changes the whole machine's kernel settings, so needs root.
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc

if ! grep -qw binfmt_misc /proc/filesystems; then
  modprobe binfmt_misc 2>/dev/null || true
fi
if ! grep -qw binfmt_misc /proc/filesystems; then
  echo "emulation.sh: the kernel has no binfmt_misc, so it cannot run programs of other architectures" >&2
  exit 3
fi
if ! mountpoint -q "$binfmt"; then
  mount -t binfmt_misc binfmt_misc "$binfmt" || {
    echo "emulation.sh: cannot mount binfmt_misc at $binfmt" >&2
    exit 1
  }
fi

for arch in "$@"; do
  case $arch in
    arm64) cpu=aarch64 ;;
    *) echo "emulation.sh: no emulator known for the architecture $arch" >&2; exit 1 ;;
  esac
  entry=$binfmt/qemu-$cpu
  if ! grep -qx enabled "$entry" 2>/dev/null; then
    update-binfmts --enable "qemu-$cpu" || {
      echo "emulation.sh: update-binfmts cannot enable qemu-$cpu" >&2
      exit 1
    }
  fi
  if ! grep -qx enabled "$entry" || ! grep -q '^flags: .*F' "$entry"; then
    echo "emulation.sh: $entry is not an enabled entry with flag F:" >&2
    sed 's/^/  /' "$entry" >&2 || true
    exit 1
  fi
done
