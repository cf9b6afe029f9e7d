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
# The builds of steps 2 and 3 run side by side, each printed whole when it
# ends. Under emulation the backends' cases, whose archives do not depend
# on the architecture, are skipped: they take minutes there.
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

# Everything both builds need, before they start side by side.
scripts/install-packages.sh packaging/build-packages.txt packaging/runtime-packages.txt \
  packaging/image-packages.txt packaging/cross-packages.txt packaging/emulation-packages.txt

timings=()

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

# Jobs run side by side: the arm64 work spends most of its time in one
# emulated process at a time.
# job NAME COMMAND...: starts COMMAND in the background, its output in
# DIR/jobs/N.log and its time in DIR/jobs/N.seconds.
job_names=()
job_pids=()
job() {
  local name=$1 files
  shift
  files=$build_dir/jobs/${#job_names[@]}
  mkdir -p "$build_dir/jobs"
  (
    begin=$(date +%s.%N)
    status=0
    "$@" >"$files.log" 2>&1 || status=$?
    awk -v a="$begin" -v b="$(date +%s.%N)" 'BEGIN { print b - a }' >"$files.seconds"
    exit "$status"
  ) &
  job_names+=("$name")
  job_pids+=($!)
}
# finish_jobs: waits for the jobs, prints the output of each in the order
# they started and notes its time; returns 1 when any failed.
finish_jobs() {
  local i status=0
  for i in "${!job_pids[@]}"; do
    wait "${job_pids[i]}" || status=1
    cat "$build_dir/jobs/$i.log"
    timings+=("$(printf '%-58s %6.1f s' "${job_names[i]}" "$(cat "$build_dir/jobs/$i.seconds")")")
  done
  rm -rf "$build_dir/jobs"
  job_names=()
  job_pids=()
  return "$status"
}

source scripts/debian-rootfs.sh
debian_rootfs_setup "$build_dir/cache" false
backends=localhost/wendrake-test-backends:latest
backends_rootfs() {
  debian_rootfs backends trixie "$(debian_package_list tests/image/backend-packages.txt)" slim
}
make_backends_rootfs() { backends_rootfs >/dev/null; }

job "scripts/image.sh --arch $architectures" \
  scripts/image.sh --build-dir "$build_dir" --arch "$architectures"
job "scripts/image.sh --dockerfile --arch $native" \
  scripts/image.sh --build-dir "$build_dir" --dockerfile --arch "$native"
job "backends root file system" make_backends_rootfs
finish_jobs || { echo "building the images failed"; exit 1; }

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

# smoke_test IMAGE ARCHIVE ARCH STORAGE: loads the image of ARCH from the
# archive into a podman storage of its own and runs the smoke test on it.
smoke_test() {
  local image=$1 archive=$2 arch=$3
  podman_setup "$4"
  podman rm --all --force >/dev/null 2>&1 || true
  podman rmi --all --force >/dev/null 2>&1 || true
  podman import --quiet "$(backends_rootfs)" "$backends" >/dev/null
  if [[ $arch == "$native" ]]; then
    podman load --quiet -i "$archive" >/dev/null
  else
    podman pull --quiet --arch "$arch" "oci-archive:$archive" >/dev/null
  fi
  if ! podman images --format '{{.Repository}}:{{.Tag}}' | grep -qxF "$image"; then
    echo "the archive $archive holds no image $image for $arch:"
    podman images
    return 1
  fi
  echo "== image smoke test of $image for $arch ($(basename "$archive"))"
  local status=0
  env WENDRAKE_IMAGE="$image" WENDRAKE_IMAGE_ARCH="$arch" WENDRAKE_BACKENDS_IMAGE="$backends" \
    /usr/bin/python3 -B tests/image/image_test.py -v || status=$?
  # The loaded copies are not needed any more; the archives stay.
  podman rmi --all --force >/dev/null 2>&1 || true
  return "$status"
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
  # One at a time, so that the stop case's timing meets no other test.
  for arch in ${made_architectures//,/ }; do
    job "load and smoke test of $(basename "$archive") $arch" \
      smoke_test "$image" "$archive" "$arch" "$build_dir/podman-test-${record%.made}-$arch"
    finish_jobs || failed=1
  done
done

echo
for line in "${timings[@]}"; do echo "image test: $line"; done
echo "image test: total $(( $(date +%s) - started )) s"
[[ -z $skipped ]] || echo "image test: $skipped"
exit "$failed"
