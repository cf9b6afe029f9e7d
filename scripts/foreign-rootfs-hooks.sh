#!/usr/bin/env bash
# mmdebstrap hooks of scripts/image.sh for a root file system of another
# architecture, whose maintainer scripts run under qemu-user: they take the
# slowest of those scripts' work out of the emulator.
#
#   foreign-rootfs-hooks.sh defer  ROOT PYTHON         (an --essential-hook)
#   foreign-rootfs-hooks.sh finish ROOT PYTHON NATIVE  (a --customize-hook)
#
# ROOT is the tree mmdebstrap is making, PYTHON the interpreter's name
# (python3.13), NATIVE an unpacked root file system of this machine's
# architecture with the same Python.
#
# Under emulation byte-compiling took most of the time, and .pyc files do
# not depend on the architecture. `defer` diverts, each with a no-op in its
# place before the packages are installed:
#   - py3compile, which every Python package's postinst runs;
#   - the py_compile.py that the interpreter packages run on the standard
#     library;
#   - update-ca-certificates, which ca-certificates runs from its postinst and
#     again from its trigger, each time hundreds of small programs.
# `finish` puts all three back, runs update-ca-certificates once, and
# compiles natively what the maintainer scripts would have compiled:
# everything under the standard library, dist-packages and /usr/share/python3
# (Debian's own helpers), at optimisation level 0, with timestamp-checked
# headers, each file under its path in ROOT.
set -euo pipefail

command=$1 root=$2 python=$3
stdlib=/usr/lib/$python
deferred=(/usr/bin/py3compile "$stdlib/py_compile.py" /usr/sbin/update-ca-certificates)
stub='# Deferred while the root file system is made.'

case $command in
  defer)
    for path in "${deferred[@]}"; do
      chroot "$root" dpkg-divert --quiet --local --rename --divert "$path.deferred" --add "$path"
      mkdir -p "$root${path%/*}"
      if [[ $path == *.py ]]; then
        printf '%s\n' "$stub" >"$root$path"
      else
        printf '#!/bin/sh\n%s\nexit 0\n' "$stub" >"$root$path"
        chmod 755 "$root$path"
      fi
    done
    ;;
  finish)
    native=$4
    for path in "${deferred[@]}"; do
      rm "$root$path"
      chroot "$root" dpkg-divert --quiet --local --rename --remove "$path"
    done
    if [[ -x $root/usr/sbin/update-ca-certificates ]]; then
      chroot "$root" update-ca-certificates
    fi
    # The native interpreter runs inside ROOT, through its own loader and
    # libraries mounted at /run/native, so that every source file, symbolic
    # links included, is read and named at its place in ROOT. It runs in one
    # process: a worker started by multiprocessing would miss the loader.
    mkdir "$root/run/native"
    unshare --mount --propagation private sh -ec '
      root=$1 native=$2 python=$3 stdlib=$4
      mount --bind "$native" "$root/run/native"
      loader=$(cd "$native" && ls usr/lib64/ld-linux-*.so.* lib64/ld-linux-*.so.* 2>/dev/null | head -n 1)
      libraries=$(cd "$native" && ls -d usr/lib/*-linux-gnu | sed "s|^|/run/native/|" | paste -sd:)
      chroot "$root" /usr/bin/env -i PYTHONHOME=/run/native/usr \
        "/run/native/$loader" --library-path "$libraries" "/run/native/usr/bin/$python" -s -B \
        -m compileall -q -f -o 0 --invalidation-mode timestamp \
        "$stdlib" /usr/lib/python3/dist-packages /usr/share/python3
    ' sh "$root" "$native" "$python" "$stdlib"
    rmdir "$root/run/native"
    ;;
  *)
    echo "foreign-rootfs-hooks.sh: unknown command: $command" >&2
    exit 2
    ;;
esac
