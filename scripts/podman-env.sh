# Sourced by scripts/image.sh and tests/image/run.sh: a podman of our own
# whose storage, configuration and temporary files live under one directory
# of the build tree, so building and testing the image leaves nothing in
# /var/lib/containers and never meets images of other projects.
#
#   podman_setup DIR     writes DIR/containers.conf and DIR/storage.conf and
#                        exports the variables that make podman use them
#
# Written outside DIR: podman's run-time state (its run root and tmp_dir)
# goes to /run/wendrake-podman-HASH, HASH made of DIR's absolute path, whose
# file "owner" names DIR (another DIR is refused). podman refuses a run root
# longer than 50 characters where it passes one on a command line, as to the
# clean-up it starts when a container exits: with the run root in a deep DIR
# that clean-up fails and each `podman run --rm` waits 20 s for it. The
# directory stays when DIR is removed (a few kilobytes, reused by the next
# DIR of that path, gone at reboot where /run is a tmpfs, as run-time state
# should be). runc keeps a running container's state in /run/runc, as ever.
#
# The settings are what podman needs on CI machines like ours:
# - runc, since crun refuses cgroups in hybrid mode;
# - explicit open-file and process limits equal to the hard limits we have,
#   since the defaults ask for more than a process here may set;
# - host networking, so that a container reaches an index on 127.0.0.1, as
#   a pipeline step reaches its services;
# - no registries: images come from archives we made (no registry is
#   reachable from CI, and an image must never be pulled by accident).

podman_setup() {
  local dir=$1
  # Run-time state under a short path of its own (see above), one per DIR.
  local owner run_dir
  owner=$(realpath -m "$dir")
  run_dir=/run/wendrake-podman-$(printf '%s' "$owner" | sha256sum | cut -c1-16)
  mkdir -p "$dir/storage" "$dir/tmp" "$run_dir/run" "$run_dir/engine-tmp"
  if [[ ! -e $run_dir/owner ]]; then
    printf '%s\n' "$owner" >"$run_dir/owner.$$"
    mv "$run_dir/owner.$$" "$run_dir/owner"
  fi
  if [[ $(<"$run_dir/owner") != "$owner" ]]; then
    echo "podman_setup: $run_dir belongs to $(<"$run_dir/owner"), not to $owner" >&2
    return 1
  fi
  local nofile nproc
  nofile=$(ulimit -Hn)
  [[ "$nofile" == unlimited ]] && nofile=1048576
  nproc=$(cat /proc/sys/kernel/pid_max)
  # Written aside and moved in place: two scripts may set up one directory
  # at the same time.
  cat >"$dir/storage.conf.$$" <<EOF
[storage]
driver = "overlay"
graphroot = "$dir/storage"
runroot = "$run_dir/run"
EOF
  cat >"$dir/containers.conf.$$" <<EOF
[containers]
default_ulimits = ["nofile=$nofile:$nofile", "nproc=$nproc:$nproc"]
netns = "host"
log_driver = "k8s-file"

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$dir/events.log"
tmp_dir = "$run_dir/engine-tmp"
EOF
  : >"$dir/registries.conf.$$"
  local file
  for file in storage.conf containers.conf registries.conf; do
    mv "$dir/$file.$$" "$dir/$file"
  done
  export CONTAINERS_STORAGE_CONF=$dir/storage.conf
  export CONTAINERS_CONF=$dir/containers.conf
  export CONTAINERS_REGISTRIES_CONF=$dir/registries.conf
  export TMPDIR=$dir/tmp
  # podman's database keeps the run root and tmp_dir it was made with: a DIR
  # that had them inside starts afresh (what it held is made again anyway).
  if [[ -d $dir/engine-tmp ]]; then
    podman system reset --force >/dev/null 2>&1 || {
      echo "podman_setup: podman system reset of $dir failed" >&2
      return 1
    }
    rm -rf "$dir/run" "$dir/engine-tmp"
  fi
}
