# Sourced by scripts/image.sh and tests/image/run.sh: Debian root file
# systems made with mmdebstrap and cached as tar archives.
#
#   debian_rootfs_setup CACHE_DIR FRESH
#                       where archives live; FRESH true makes new ones
#   debian_rootfs NAME SUITE PACKAGES SLIM [ARCH [OPTION...]]
#                       prints the path of the archive of a minbase root file
#                       system of SUITE for the Debian architecture ARCH (the
#                       machine's by default) with PACKAGES (comma-separated)
#                       added; SLIM "slim" leaves out what debian:SUITE-slim
#                       leaves out (below); the OPTIONs go to mmdebstrap as
#                       they are, before the slim ones. Made when missing. An ARCH other than the
#                       machine's needs its programs to run here
#                       (scripts/emulation.sh).
#
# The cache key covers everything that decides the content but the
# archive's daily changes; FRESH or removing CACHE_DIR picks those up.
# Needs root, mmdebstrap and Debian's package archive.

debian_rootfs_cache=
debian_rootfs_fresh=false

debian_rootfs_setup() {
  debian_rootfs_cache=$1
  debian_rootfs_fresh=$2
}

# The release and its point updates and security updates, as the official
# images have them.
debian_mirrors() {
  local suite=$1
  printf '%s\n' "deb http://deb.debian.org/debian $suite main" \
                "deb http://deb.debian.org/debian $suite-updates main" \
                "deb http://deb.debian.org/debian-security $suite-security main"
}

# What debian:SUITE-slim leaves out (manuals, info pages, documents but their
# copyright files, translations), as its dpkg settings say. mmdebstrap keeps
# these in /etc/dpkg/dpkg.cfg.d, so packages installed later on top of the
# tree (a Dockerfile's apt-get install) leave them out as well. Python's
# byte-compiled files are written by the packages' install scripts, not
# unpacked, and so stay. The hook removes the copies that apt, dpkg and
# debconf keep of their previous state, which nothing reads.
debian_slim_options=(--dpkgopt='path-exclude=/usr/share/doc/*'
                     --dpkgopt='path-include=/usr/share/doc/*/copyright'
                     --dpkgopt='path-exclude=/usr/share/groff/*'
                     --dpkgopt='path-exclude=/usr/share/info/*'
                     --dpkgopt='path-exclude=/usr/share/linda/*'
                     --dpkgopt='path-exclude=/usr/share/lintian/*'
                     --dpkgopt='path-exclude=/usr/share/locale/*'
                     --dpkgopt='path-include=/usr/share/locale/locale.alias'
                     --dpkgopt='path-exclude=/usr/share/man/*'
                     --customize-hook='rm -f "$1"/var/cache/debconf/*-old "$1"/var/lib/dpkg/*-old "$1"/var/cache/ldconfig/aux-cache')

debian_rootfs() {
  local name=$1 suite=$2 packages=$3 slim=$4 arch=${5:-$(dpkg --print-architecture)} options=() mirrors=()
  shift "$(($# < 5 ? $# : 5))"
  # The slim options' clean-up hook comes last, after the OPTIONs' hooks.
  options=("$@")
  [[ $slim == slim ]] && options+=("${debian_slim_options[@]}")
  mapfile -t mirrors < <(debian_mirrors "$suite")
  local key
  key=$(printf '%s\n' 3 "$suite" "$arch" "${mirrors[@]}" "$packages" "${options[@]}" | sha256sum | cut -c1-16)
  local archive=$debian_rootfs_cache/$name-$key.tar
  if [[ $debian_rootfs_fresh == true || ! -s $archive ]]; then
    mkdir -p "$debian_rootfs_cache"
    rm -f "$debian_rootfs_cache/$name"-*.tar
    local log=$debian_rootfs_cache/$name.log
    # mmdebstrap cleans apt's lists and downloaded packages out of the tree.
    if ! mmdebstrap --mode=root --variant=minbase --format=tar --architectures="$arch" \
           ${packages:+--include="$packages"} "${options[@]}" \
           "$suite" "$archive.part" "${mirrors[@]}" >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$archive.part"
      echo "mmdebstrap failed for the root file system $name (log: $log)" >&2
      return 1
    fi
    mv "$archive.part" "$archive"
  fi
  echo "$archive"
}

# debian_package_list FILE...: the packages of the lists, comma-separated.
debian_package_list() {
  grep -hv '^[[:space:]]*#' "$@" | tr -s ' \t\n' '\n' | grep . | paste -sd,
}
