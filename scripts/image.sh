#!/usr/bin/env bash
# Builds the container image wendrake:VERSION and saves it as an OCI archive.
#
#   scripts/image.sh [--build-dir DIR] [--dockerfile] [--version TEXT] [--fresh]
#
# Without --dockerfile (the quick way, about a minute):
#   1. binary   a release build of wendrake (DIR/release) on this machine,
#               every install rule of the project installed stripped into
#               DIR/stage/usr/local (cmake --install);
#   2. rootfs   a Debian 13 root file system (mmdebstrap, minbase, slim like
#               debian:trixie-slim: scripts/debian-rootfs.sh) with
#               exactly the packages of packaging/runtime-packages.txt and
#               packaging/image-extra-packages.txt, no apt lists and no .deb
#               files; cached in DIR/cache while the package lists and the
#               recipe stay the same;
#   3. import   the root file system, the apt settings of
#               packaging/apt-image.conf and the staged installation become
#               the image (podman import) with the entry point, working
#               directory and PATH that the Dockerfile gives;
#   4. save     DIR/wendrake-VERSION.oci.tar (podman save, OCI archive).
#
# With --dockerfile it builds the Dockerfile instead (podman build
# --pull=never), after importing local root file systems made the same way
# under the names its FROM lines use (debian:bookworm for the build stage,
# debian:trixie-slim for the image), and saves
# DIR/wendrake-VERSION-dockerfile.oci.tar. Both ways give the same packages,
# the same program and the same image settings.
#
# VERSION is the built program's own version: the project() line of
# CMakeLists.txt, or TEXT of --version (passed to the build as
# WENDRAKE_VERSION, to the Dockerfile as the build argument of that name). DIR defaults to build-image/; podman's storage and
# temporary files live in DIR/podman, its run-time state in a directory of
# its own under /run (scripts/podman-env.sh); nothing else outside DIR is
# written.
# --fresh makes new root file systems instead of taking cached ones.
# Needs root, podman, runc and mmdebstrap (packaging/image-packages.txt) and
# Debian's package archive.
#
# Load the archive elsewhere with:  podman load -i DIR/wendrake-VERSION.oci.tar
# (or: skopeo copy oci-archive:FILE docker://REGISTRY/wendrake:VERSION).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=$root/build-image
use_dockerfile=false
fresh=false
version_option=()
build_arguments=()
while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --build-dir=*) build_dir=$(realpath -m "${1#*=}"); shift ;;
    --dockerfile) use_dockerfile=true; shift ;;
    --fresh) fresh=true; shift ;;
    --version) version_option=("-DWENDRAKE_VERSION=$2"); build_arguments=(--build-arg "WENDRAKE_VERSION=$2"); shift 2 ;;
    --version=*) version_option=("-DWENDRAKE_VERSION=${1#*=}"); build_arguments=(--build-arg "WENDRAKE_VERSION=${1#*=}"); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "image.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [[ $(id -u) -ne 0 ]]; then
  echo "image.sh: run as root: mmdebstrap and podman need it here" >&2
  exit 1
fi
scripts/install-packages.sh packaging/build-packages.txt packaging/image-packages.txt

source scripts/podman-env.sh
podman_setup "$build_dir/podman"
source scripts/debian-rootfs.sh
debian_rootfs_setup "$build_dir/cache" "$fresh"

# The program is built on Debian 12, as on this machine; it runs on Debian 13.
build_suite=bookworm
suite=trixie

image_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

stage_started=0
stage_times=()
stage_begin() { stage_started=$(date +%s.%N); echo "== $1"; }
stage_end() {
  local seconds
  seconds=$(awk -v a="$stage_started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  stage_times+=("$(printf '%-8s %6.1f s' "$1" "$seconds")")
}

# with_overlay BASE OVERLAY_DIR OUT: OUT is the archive BASE with the files
# of OVERLAY_DIR added, owned by root. Settings for apt inside the image are
# added here, to the finished archive, never to a tree that mmdebstrap is
# still working on: mmdebstrap runs the building machine's apt on that tree,
# and would run hooks from it on the building machine.
with_overlay() {
  local base=$1 overlay=$2 out=$3
  cp "$base" "$out.part"
  local listing
  listing=$(tar -tf "$base")
  local paths=()
  while IFS= read -r path; do
    if [[ -d "$overlay/$path" ]] && grep -qxF "$path/" <<<"$listing"; then
      continue  # keep the directory as the base has it
    fi
    paths+=("$path")
  done < <(cd "$overlay" && find . -mindepth 1 | sort)
  tar -rf "$out.part" -C "$overlay" --no-recursion --owner=0 --group=0 --numeric-owner "${paths[@]}"
  mv "$out.part" "$out"
}

# The image settings, the same as the Dockerfile's.
image_changes=(--change "ENV PATH=$image_path"
               --change "WORKDIR /drone/src"
               --change 'ENTRYPOINT ["/usr/local/bin/wendrake"]')

apt_overlay() {
  local overlay=$1
  install -D -m 644 packaging/apt-image.conf "$overlay/etc/apt/apt.conf.d/90image"
}

package_lists=(packaging/runtime-packages.txt packaging/image-extra-packages.txt)
packages=$(debian_package_list "${package_lists[@]}")

if [[ $use_dockerfile == false ]]; then
  stage_begin "binary: release build into $build_dir/release"
  # Without --version the build forgets a version an earlier run set.
  ((${#version_option[@]})) || version_option=(-UWENDRAKE_VERSION)
  cmake -S . -B "$build_dir/release" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_TESTS=OFF \
    "${version_option[@]}" >"$build_dir/release.log" 2>&1 || { cat "$build_dir/release.log"; exit 1; }
  cmake --build "$build_dir/release" --target wendrake wendrake-token-exchange -j "$(nproc)" \
    >>"$build_dir/release.log" 2>&1 || { cat "$build_dir/release.log"; exit 1; }
  rm -rf "$build_dir/stage"
  DESTDIR=$build_dir/stage cmake --install "$build_dir/release" --prefix /usr/local --strip \
    >>"$build_dir/release.log" 2>&1 || { cat "$build_dir/release.log"; exit 1; }
  # The image holds no manuals, ours included (as the Dockerfile).
  rm -rf "$build_dir/stage/usr/local/share/man"
  binary=$build_dir/stage/usr/local/bin/wendrake
  version=$("$binary" --version)
  version=${version#wendrake version }
  stage_end binary
fi
# check_tag VERSION: the version text must make a valid image tag.
check_tag() {
  if [[ ! $1 =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$ ]]; then
    echo "image.sh: the version text \"$1\" cannot be an image tag" >&2
    exit 1
  fi
}

if [[ $use_dockerfile == false ]]; then
  check_tag "$version"
  image=localhost/wendrake:$version
  archive=$build_dir/wendrake-$version.oci.tar

  stage_begin "rootfs: Debian $suite minbase, slim, with $packages"
  runtime_rootfs=$(debian_rootfs runtime "$suite" "$packages" slim)
  stage_end rootfs

  stage_begin "import: $image"
  overlay=$build_dir/overlay
  rm -rf "$overlay"
  mkdir -p "$overlay/drone/src"
  apt_overlay "$overlay"
  cp -a "$build_dir/stage/usr" "$overlay/"
  with_overlay "$runtime_rootfs" "$overlay" "$build_dir/rootfs.tar"
  podman rmi --force "$image" >/dev/null 2>&1 || true
  podman import --quiet "${image_changes[@]}" \
    --message "wendrake $version: Debian $suite, ${package_lists[*]}" \
    "$build_dir/rootfs.tar" "$image" >/dev/null
  rm -f "$build_dir/rootfs.tar"
  stage_end import
else
  stage_begin "base images: debian:$build_suite and debian:$suite-slim, made locally"
  overlay=$build_dir/overlay-base
  rm -rf "$overlay"
  apt_overlay "$overlay"
  for base_name in "$build_suite" "$suite-slim"; do
    if [[ $base_name == *-slim ]]; then
      base=$(debian_rootfs "base-$base_name" "${base_name%-slim}" "" slim)
    else
      base=$(debian_rootfs "base-$base_name" "$base_name" "" full)
    fi
    with_overlay "$base" "$overlay" "$build_dir/base.tar"
    podman rmi --force "docker.io/library/debian:$base_name" >/dev/null 2>&1 || true
    podman import --quiet --change "ENV PATH=$image_path" --change 'CMD ["bash"]' \
      "$build_dir/base.tar" "docker.io/library/debian:$base_name" >/dev/null
    rm -f "$build_dir/base.tar"
  done
  stage_end base

  stage_begin "build: podman build --pull=never of the Dockerfile"
  built=localhost/wendrake-dockerfile:build
  if ! podman build --pull=never --network host --layers=false "${build_arguments[@]}" -t "$built" . \
        >"$build_dir/dockerfile-build.log" 2>&1; then
    tail -n 60 "$build_dir/dockerfile-build.log"
    echo "image.sh: podman build of the Dockerfile failed (log: $build_dir/dockerfile-build.log)" >&2
    exit 1
  fi
  # The tag is the version of the program inside.
  version=$(podman run --rm --network none "$built" --version)
  version=${version#wendrake version }
  check_tag "$version"
  image=localhost/wendrake-dockerfile:$version
  archive=$build_dir/wendrake-$version-dockerfile.oci.tar
  podman rmi --force "$image" >/dev/null 2>&1 || true
  podman tag "$built" "$image"
  podman untag "$built" "$built"
  podman image prune --force >/dev/null 2>&1 || true
  stage_end build
fi

stage_begin "save: $archive"
rm -f "$archive"
podman save --quiet --format oci-archive -o "$archive" "$image"
stage_end save

# What this run made, for tests/image/run.sh.
record=$build_dir/image.made
[[ $use_dockerfile == true ]] && record=$build_dir/dockerfile-image.made
printf '%s %s\n' "$image" "$archive" >"$record"

size=$(podman image inspect --format '{{.Size}}' "$image")
echo
echo "image    $image"
echo "size     $((size / 1000000)) MB ($size bytes; archive $(stat -c %s "$archive") bytes)"
echo "archive  $archive"
for line in "${stage_times[@]}"; do echo "stage    $line"; done
