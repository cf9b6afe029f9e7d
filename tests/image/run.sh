#!/usr/bin/env bash
# The image smoke test, a step of scripts/test.sh:
#   1. sets up qemu-user for arm64 (scripts/emulation.sh);
#   2. builds both images: scripts/image.sh (mmdebstrap and podman import)
#      for amd64 and arm64, and scripts/image.sh --dockerfile (podman build
#      of the Dockerfile) for amd64 alone, since its arm64 build would
#      compile and byte-compile under emulation;
#   3. makes the test-only Debian 13 root file system with every build
#      backend (tests/image/backend-packages.txt; cached in DIR/cache like
#      the image's), of this machine's architecture, and imports it as the
#      image that builds the projects of tests/image/projects;
#   4. checks that each saved OCI archive's index lists exactly the
#      architectures built, and loads each architecture's image from it into
#      a podman storage of its own, so the archive, not the builder's
#      storage, is what gets tested: amd64 with `podman load`, as a user
#      loads it, arm64 with `podman pull --arch arm64 oci-archive:...`;
#   5. runs tests/image/image_test.py on each, the arm64 image under
#      qemu-user: the step's own build of the sample project, a publish of
#      every backend's archives to a local index and pip installing them
#      back, a wrong password, and `podman stop` of a running step.
# Only where podman cannot run a container at all (a probe container of the
# bare program fails to start) is the smoke test skipped, and only where the
# kernel has no binfmt_misc is the arm64 part, each with a message that says
# so. Everything lives in DIR (default build-image/).
#
#   tests/image/run.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir=$(realpath -m "${1:-$root/build-image}")
started=$(date +%s)

scripts/install-packages.sh packaging/runtime-packages.txt packaging/image-packages.txt \
  packaging/cross-packages.txt

timings=()
# timed LABEL COMMAND...: runs COMMAND, notes its time, returns its status.
timed() {
  local label=$1 begin status=0
  shift
  begin=$(date +%s.%N)
  "$@" || status=$?
  timings+=("$(printf '%-50s %6.1f s' "$label" "$(awk -v a="$begin" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')")")
  return "$status"
}

source scripts/podman-env.sh
podman_setup "$build_dir/podman-test"
podman rm --all --force >/dev/null 2>&1 || true
podman rmi --all --force >/dev/null 2>&1 || true

# Can podman run anything here? A container of one small static program,
# before anything else uses podman.
probe=$build_dir/probe
rm -rf "$probe" && mkdir -p "$probe/root"
printf '#include <stdio.h>\nint main(void) { puts("probe"); return 0; }\n' >"$probe/probe.c"
cc -static -O2 -o "$probe/root/probe" "$probe/probe.c"
tar -cf "$probe/probe.tar" -C "$probe/root" --owner=0 --group=0 .
if ! probe_output=$({ podman import --quiet "$probe/probe.tar" localhost/wendrake-probe:latest >/dev/null \
                      && podman run --rm --network none localhost/wendrake-probe:latest /probe; } 2>&1) \
   || [[ $probe_output != probe ]]; then
  echo
  echo "SKIPPED: image smoke test: podman cannot run containers on this machine:"
  echo "$probe_output" | sed 's/^/  /'
  echo
  exit 0
fi
podman rmi --force localhost/wendrake-probe:latest >/dev/null

# arm64 runs here under qemu-user, unless the kernel cannot do it at all.
native=$(dpkg --print-architecture)
architectures=$native
skipped=
emulation_status=0
emulation_message=$(scripts/emulation.sh arm64 2>&1) || emulation_status=$?
case $emulation_status in
  0) architectures=$native,arm64 ;;
  3) skipped="SKIPPED: the arm64 image: $emulation_message"
     echo; echo "$skipped"; echo ;;
  *) echo "$emulation_message"; exit 1 ;;
esac

timed "scripts/image.sh --arch $architectures" scripts/image.sh --build-dir "$build_dir" --arch "$architectures"
timed "scripts/image.sh --dockerfile --arch $native" \
  scripts/image.sh --build-dir "$build_dir" --dockerfile --arch "$native"

source scripts/debian-rootfs.sh
debian_rootfs_setup "$build_dir/cache" false
backends=localhost/wendrake-test-backends:latest
make_backends() {
  local archive
  archive=$(debian_rootfs backends trixie "$(debian_package_list tests/image/backend-packages.txt)" slim)
  podman import --quiet "$archive" "$backends" >/dev/null
}
timed "backends root file system" make_backends

# archive_platforms FILE: the platforms the image index of an OCI archive
# lists, sorted, on one line.
archive_platforms() {
  /usr/bin/python3 - "$1" <<'EOF'
import json, sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    def blob(digest):
        return json.load(archive.extractfile("blobs/" + digest.replace(":", "/")))
    platforms = []
    for entry in json.load(archive.extractfile("index.json"))["manifests"]:
        for manifest in blob(entry["digest"]).get("manifests", []):
            platforms.append("%s/%s" % (manifest["platform"]["os"], manifest["platform"]["architecture"]))
print(" ".join(sorted(platforms)))
EOF
}

failed=0
for record in image.made dockerfile-image.made; do
  read -r image archive made_architectures <"$build_dir/$record"
  platforms=$(archive_platforms "$archive")
  expected=$(printf 'linux/%s\n' ${made_architectures//,/ } | sort | paste -sd ' ')
  echo "== $(basename "$archive"): an index of $platforms"
  if [[ $platforms != "$expected" ]]; then
    echo "the index of $archive lists \"$platforms\", not \"$expected\""
    failed=1
  fi
  for arch in ${made_architectures//,/ }; do
    # One architecture's image at a time under the image's name.
    podman rmi --force "$image" >/dev/null 2>&1 || true
    if [[ $arch == "$native" ]]; then
      timed "load $(basename "$archive")" podman load --quiet -i "$archive" >/dev/null
    else
      timed "load $(basename "$archive") $arch" \
        podman pull --quiet --arch "$arch" "oci-archive:$archive" >/dev/null
    fi
    loaded=$(podman images --format '{{.Repository}}:{{.Tag}}' | grep -xF "$image" || true)
    if [[ -z $loaded ]]; then
      echo "the archive $archive holds no image $image for $arch:"; podman images
      failed=1
      continue
    fi
    echo "== image smoke test of $image for $arch ($(basename "$archive"))"
    if ! timed "smoke test of $image $arch" env WENDRAKE_IMAGE="$image" WENDRAKE_IMAGE_ARCH="$arch" \
          WENDRAKE_BACKENDS_IMAGE="$backends" /usr/bin/python3 -B tests/image/image_test.py -v; then
      failed=1
    fi
  done
done

# The loaded copies are not needed any more; the archives stay.
podman rmi --all --force >/dev/null 2>&1 || true

echo
for line in "${timings[@]}"; do echo "image test: $line"; done
echo "image test: total $(( $(date +%s) - started )) s"
[[ -z $skipped ]] || echo "image test: $skipped"
exit "$failed"
