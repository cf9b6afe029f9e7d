#!/usr/bin/env bash
# The image smoke test, a step of scripts/test.sh:
#   1. builds both images: scripts/image.sh (mmdebstrap and podman import)
#      and scripts/image.sh --dockerfile (podman build of the Dockerfile);
#   2. makes the test-only Debian 13 root file system with every build
#      backend (tests/image/backend-packages.txt; cached in DIR/cache like
#      the image's) and imports it as the image that builds the projects of
#      tests/image/projects;
#   3. loads each saved OCI archive into a podman storage of its own, so the
#      archive, not the builder's storage, is what gets tested;
#   4. runs tests/image/image_test.py on each: the step's own build of the
#      sample project, a publish of every backend's archives to a local
#      index and pip installing them back, a wrong password, and `podman
#      stop` of a running step.
# Only where podman cannot run a container at all (a probe container of the
# bare program fails to start) is the smoke test skipped, with a message
# that says so. Everything lives in DIR (default build-image/).
#
#   tests/image/run.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir=$(realpath -m "${1:-$root/build-image}")
started=$(date +%s)

scripts/install-packages.sh packaging/runtime-packages.txt packaging/image-packages.txt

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

timed "scripts/image.sh" scripts/image.sh --build-dir "$build_dir"
timed "scripts/image.sh --dockerfile" scripts/image.sh --build-dir "$build_dir" --dockerfile

source scripts/debian-rootfs.sh
debian_rootfs_setup "$build_dir/cache" false
backends=localhost/wendrake-test-backends:latest
make_backends() {
  local archive
  archive=$(debian_rootfs backends trixie "$(debian_package_list tests/image/backend-packages.txt)" slim)
  podman import --quiet "$archive" "$backends" >/dev/null
}
timed "backends root file system" make_backends

failed=0
for record in image.made dockerfile-image.made; do
  read -r image archive <"$build_dir/$record"
  timed "load $(basename "$archive")" podman load --quiet -i "$archive" >/dev/null
  loaded=$(podman images --format '{{.Repository}}:{{.Tag}}' | grep -xF "$image" || true)
  if [[ -z $loaded ]]; then
    echo "the archive $archive holds no image $image:"; podman images
    failed=1
    continue
  fi
  echo "== image smoke test of $image ($(basename "$archive"))"
  if ! timed "smoke test of $image" env WENDRAKE_IMAGE="$image" \
        WENDRAKE_BACKENDS_IMAGE="$backends" /usr/bin/python3 -B tests/image/image_test.py -v; then
    failed=1
  fi
done

# The loaded copies are not needed any more; the archives stay.
podman rmi --all --force >/dev/null 2>&1 || true

echo
for line in "${timings[@]}"; do echo "image test: $line"; done
echo "image test: total $(( $(date +%s) - started )) s"
exit "$failed"
