# Sourced by scripts/image.sh and tests/image/run.sh: a podman of our own
# whose storage, run and temporary directories all live under one directory
# of the build tree, so building and testing the image leaves nothing in
# /var/lib/containers or /run and never meets images of other projects.
#
#   podman_setup DIR     writes DIR/containers.conf and DIR/storage.conf and
#                        exports the variables that make podman use them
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
  mkdir -p "$dir/storage" "$dir/run" "$dir/tmp" "$dir/engine-tmp"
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
runroot = "$dir/run"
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
tmp_dir = "$dir/engine-tmp"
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
}
