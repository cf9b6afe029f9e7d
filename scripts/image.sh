#!/usr/bin/env bash
# Builds the container image wendrake:VERSION for amd64 and arm64 and saves
# it as an OCI archive: one image index that lists an image per architecture.
#
#   scripts/image.sh [--build-dir DIR] [--arch LIST] [--dockerfile]
#                    [--version TEXT] [--fresh]
#
# --arch amd64, --arch arm64 or --arch amd64,arm64 (the default) chooses the
# architectures; one alone is quicker for local work. Without --dockerfile
# (about three minutes for both, one for amd64 alone), for each ARCH:
#   1. binary   a release build (DIR/release-ARCH) on this machine, cross-
#               compiled for the other architecture (cmake/<triplet>.cmake,
#               packaging/cross-packages.txt); every install rule of the
#               project installed stripped into DIR/stage-ARCH/usr/local
#               (cmake --install), each program linked as on this machine;
#   2. rootfs   a Debian 13 root file system of ARCH (mmdebstrap, minbase,
#               slim like debian:trixie-slim: scripts/debian-rootfs.sh) with
#               exactly the packages of packaging/runtime-packages.txt and
#               packaging/image-extra-packages.txt, no apt lists and no .deb
#               files; cached in DIR/cache while the package lists and the
#               recipe stay the same. The other architecture's maintainer
#               scripts run under qemu-user (scripts/emulation.sh,
#               packaging/emulation-packages.txt), but for their Python
#               byte-compiling, which this machine's Python of the same
#               release does, and with update-ca-certificates run once
#               (scripts/foreign-rootfs-hooks.sh);
#   3. import   the root file system, the apt settings of
#               packaging/apt-image.conf and the staged installation become
#               the image of ARCH (podman import) with the entry point,
#               working directory and PATH that the Dockerfile gives;
# then
#   4. save     the index of those images, DIR/wendrake-VERSION.oci.tar (OCI
#               archive, the index named localhost/wendrake:VERSION).
#
# With --dockerfile it builds the Dockerfile instead, for each ARCH (podman
# build --pull=never --platform linux/ARCH), after importing local root file
# systems made the same way under the names its FROM lines use
# (debian:bookworm of this machine for the build stage, which cross-compiles
# for another ARCH, and debian:trixie-slim of ARCH for the image), and saves
# DIR/wendrake-VERSION-dockerfile.oci.tar. Both ways give the same packages,
# the same program and the same image settings. The Dockerfile's arm64
# image installs its packages under emulation, byte-compiling included, and
# takes far longer than the rest.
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
# (the machine's architecture; another: podman pull --arch arm64
# oci-archive:FILE), or copy every architecture to a registry:
# skopeo copy --all oci-archive:FILE docker://REGISTRY/wendrake:VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=$root/build-image
architectures=(amd64 arm64)
use_dockerfile=false
fresh=false
version_option=()
build_arguments=()
while (($#)); do
  case $1 in
    --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
    --build-dir=*) build_dir=$(realpath -m "${1#*=}"); shift ;;
    --arch) IFS=, read -ra architectures <<<"$2"; shift 2 ;;
    --arch=*) IFS=, read -ra architectures <<<"${1#*=}"; shift ;;
    --dockerfile) use_dockerfile=true; shift ;;
    --fresh) fresh=true; shift ;;
    --version) version_option=("-DWENDRAKE_VERSION=$2"); build_arguments=(--build-arg "WENDRAKE_VERSION=$2"); shift 2 ;;
    --version=*) version_option=("-DWENDRAKE_VERSION=${1#*=}"); build_arguments=(--build-arg "WENDRAKE_VERSION=${1#*=}"); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "image.sh: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

# The GNU triplet of a Debian architecture: its compilers' and libraries'
# name, and its CMake toolchain file's (cmake/<triplet>.cmake).
triplet() {
  case $1 in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
  esac
}
native=$(dpkg --print-architecture)
foreign=()
((${#architectures[@]})) || { echo "image.sh: --arch names no architecture" >&2; exit 2; }
for arch in "${architectures[@]}"; do
  if [[ -z $(triplet "$arch") ]]; then
    echo "image.sh: unknown architecture: $arch (amd64, arm64)" >&2
    exit 2
  fi
  [[ $arch == "$native" ]] || foreign+=("$arch")
done
if [[ $(printf '%s\n' "${architectures[@]}" | sort | uniq -d) ]]; then
  echo "image.sh: --arch names an architecture twice" >&2
  exit 2
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "image.sh: run as root: mmdebstrap and podman need it here" >&2
  exit 1
fi
package_lists_needed=(packaging/build-packages.txt packaging/image-packages.txt)
((${#foreign[@]})) && package_lists_needed+=(packaging/cross-packages.txt packaging/emulation-packages.txt)
scripts/install-packages.sh "${package_lists_needed[@]}"
if ((${#foreign[@]})); then
  scripts/emulation.sh "${foreign[@]}" || {
    echo "image.sh: this machine cannot run ${foreign[*]} programs; build for $native alone: --arch $native" >&2
    exit 1
  }
fi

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
  stage_times+=("$(printf '%-14s %6.1f s' "$1" "$seconds")")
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

# foreign_rootfs ARCH NATIVE_ARCHIVE: the runtime root file system of ARCH,
# made under emulation but for its byte-compiling, which the Python of the
# native root file system NATIVE_ARCHIVE does (unpacked meanwhile in
# DIR/native-root). Prints the path of its archive.
foreign_rootfs() {
  local arch=$1 native_archive=$2 python recipe
  local tree=$build_dir/native-root hooks=$root/scripts/foreign-rootfs-hooks.sh
  python=$(tar -tf "$native_archive" | sed -n 's|^\./usr/bin/\(python3\.[0-9][0-9]*\)$|\1|p' | head -n 1)
  if [[ -z $python ]]; then
    echo "image.sh: no python3.N in $native_archive" >&2
    return 1
  fi
  # The hooks' recipe is part of the cache key.
  recipe=$(sha256sum <"$hooks" | cut -c1-16)
  rm -rf "$tree"
  mkdir -p "$tree"
  tar -xf "$native_archive" -C "$tree" --exclude='./dev/*'
  debian_rootfs "runtime-$arch" "$suite" "$packages" slim "$arch" \
    --essential-hook="$(printf '%q' "$hooks") defer \"\$1\" $python" \
    --customize-hook="$(printf '%q' "$hooks") finish \"\$1\" $python $(printf '%q' "$tree") # $recipe"
  rm -rf "$tree"
}

# build_programs ARCH: a release build for ARCH in DIR/release-ARCH, installed
# stripped into DIR/stage-ARCH; prints the version the program reports.
build_programs() {
  local arch=$1 toolchain=()
  local build=$build_dir/release-$arch stage=$build_dir/stage-$arch log=$build_dir/release-$arch.log
  [[ $arch == "$native" ]] || toolchain=(--toolchain "$root/cmake/$(triplet "$arch").cmake")
  {
    cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_TESTS=OFF \
      "${version_option[@]}" &&
    cmake --build "$build" -j "$(nproc)" &&
    rm -rf "$stage" &&
    DESTDIR=$stage cmake --install "$build" --prefix /usr/local --strip
  } >"$log" 2>&1 || { cat "$log" >&2; echo "image.sh: the $arch build failed (log: $log)" >&2; return 1; }
  # The image holds no manuals, ours included (as the Dockerfile).
  rm -rf "$stage/usr/local/share/man"
  # Programs of another architecture run through qemu here.
  local version
  version=$("$stage/usr/local/bin/wendrake" --version)
  echo "${version#wendrake version }"
}

# agree_on_version ARCH VERSION: every architecture's program must say the
# same version, which becomes $version.
agree_on_version() {
  if [[ -n $version && $2 != "$version" ]]; then
    echo "image.sh: the $1 program says version $2, not $version" >&2
    exit 1
  fi
  version=$2
}

if [[ $use_dockerfile == false ]]; then
  # Without --version the build forgets a version an earlier run set.
  ((${#version_option[@]})) || version_option=(-UWENDRAKE_VERSION)
  version=
  for arch in "${architectures[@]}"; do
    stage_begin "binary-$arch: release build into $build_dir/release-$arch"
    arch_version=$(build_programs "$arch")
    agree_on_version "$arch" "$arch_version"
    stage_end "binary-$arch"
  done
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

  declare -A rootfs
  # The machine's own root file system comes first, whatever --arch says:
  # its Python byte-compiles the others'.
  for arch in "$native" "${foreign[@]}"; do
    stage_begin "rootfs-$arch: Debian $suite $arch minbase, slim, with $packages"
    if [[ $arch == "$native" ]]; then
      rootfs[$arch]=$(debian_rootfs "runtime-$arch" "$suite" "$packages" slim "$arch")
    else
      rootfs[$arch]=$(foreign_rootfs "$arch" "${rootfs[$native]}")
    fi
    stage_end "rootfs-$arch"
  done

  for arch in "${architectures[@]}"; do
    stage_begin "import-$arch: $image-$arch"
    overlay=$build_dir/overlay-$arch
    rm -rf "$overlay"
    mkdir -p "$overlay/drone/src"
    apt_overlay "$overlay"
    cp -a "$build_dir/stage-$arch/usr" "$overlay/"
    with_overlay "${rootfs[$arch]}" "$overlay" "$build_dir/rootfs-$arch.tar"
    podman rmi --force "$image-$arch" >/dev/null 2>&1 || true
    podman import --quiet --arch "$arch" "${image_changes[@]}" \
      --message "wendrake $version: Debian $suite $arch, ${package_lists[*]}" \
      "$build_dir/rootfs-$arch.tar" "$image-$arch" >/dev/null
    rm -rf "$build_dir/rootfs-$arch.tar" "$overlay"
    stage_end "import-$arch"
  done
else
  overlay=$build_dir/overlay-base
  rm -rf "$overlay"
  apt_overlay "$overlay"
  # base_image NAME SLIM ARCH: debian:NAME of ARCH, made locally.
  base_image() {
    local name=$1 slim=$2 arch=$3 base
    base=$(debian_rootfs "base-$name-$arch" "${name%-slim}" "" "$slim" "$arch")
    with_overlay "$base" "$overlay" "$build_dir/base.tar"
    podman rmi --force "docker.io/library/debian:$name" >/dev/null 2>&1 || true
    podman import --quiet --arch "$arch" --change "ENV PATH=$image_path" --change 'CMD ["bash"]' \
      "$build_dir/base.tar" "docker.io/library/debian:$name" >/dev/null
    rm -f "$build_dir/base.tar"
  }
  stage_begin "base-$build_suite: debian:$build_suite for $native, the build stage's, made locally"
  base_image "$build_suite" full "$native"
  stage_end "base-$build_suite"

  version=
  for arch in "${architectures[@]}"; do
    stage_begin "base-$arch: debian:$suite-slim for $arch, made locally"
    base_image "$suite-slim" slim "$arch"
    stage_end "base-$arch"

    stage_begin "build-$arch: podman build --pull=never --platform linux/$arch of the Dockerfile"
    built=localhost/wendrake-dockerfile:build-$arch
    log=$build_dir/dockerfile-build-$arch.log
    # The build stage runs here, for every ARCH (podman sets no BUILDPLATFORM).
    if ! podman build --pull=never --platform "linux/$arch" --build-arg "BUILDPLATFORM=linux/$native" \
          --network host --layers=false "${build_arguments[@]}" -t "$built" . >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "image.sh: podman build of the Dockerfile for $arch failed (log: $log)" >&2
      exit 1
    fi
    # The tag is the version of the program inside.
    arch_version=$(podman run --rm --arch "$arch" --network none "$built" --version)
    agree_on_version "$arch" "${arch_version#wendrake version }"
    stage_end "build-$arch"
  done
  check_tag "$version"
  image=localhost/wendrake-dockerfile:$version
  archive=$build_dir/wendrake-$version-dockerfile.oci.tar
  for arch in "${architectures[@]}"; do
    podman rmi --force "$image-$arch" >/dev/null 2>&1 || true
    podman tag "localhost/wendrake-dockerfile:build-$arch" "$image-$arch"
    podman untag "localhost/wendrake-dockerfile:build-$arch" "localhost/wendrake-dockerfile:build-$arch"
  done
  podman image prune --force >/dev/null 2>&1 || true
fi

# One index, named as the image, lists the image of each architecture.
stage_begin "save: $archive"
podman manifest rm "$image" >/dev/null 2>&1 || podman rmi --force "$image" >/dev/null 2>&1 || true
podman manifest create "$image" >/dev/null
for arch in "${architectures[@]}"; do
  podman manifest add "$image" "containers-storage:$image-$arch" >/dev/null
done
rm -f "$archive"
podman manifest push --quiet --all --format oci "$image" "oci-archive:$archive:$image"
stage_end save

# What this run made, for tests/image/run.sh.
record=$build_dir/image.made
[[ $use_dockerfile == true ]] && record=$build_dir/dockerfile-image.made
printf '%s %s %s\n' "$image" "$archive" "$(IFS=,; echo "${architectures[*]}")" >"$record"

echo
echo "image    $image ($(IFS=,; echo "${architectures[*]}"))"
for arch in "${architectures[@]}"; do
  size=$(podman image inspect --format '{{.Size}}' "$image-$arch")
  echo "size     $arch $((size / 1000000)) MB ($size bytes)"
done
echo "archive  $archive ($(stat -c %s "$archive") bytes)"
for line in "${stage_times[@]}"; do echo "stage    $line"; done
