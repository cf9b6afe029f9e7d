#!/usr/bin/env bash
# Installs what is missing, then runs every test stage side by side, each
# independent of the others:
#   gcc         build/            g++, warnings as errors: every test
#   asan        build-asan/       clang, AddressSanitizer + UndefinedBehaviorSanitizer:
#                                 every test and the fuzz targets
#   noversion   build-noversion/  an empty version text: only the tests labelled
#                                 "version" and what they need
#   clang-tidy  build-tidy/       src/ checked with clang-tidy (.clang-tidy) on the
#                                 g++ build's compile commands (configured, not built)
#   image       build-image/      the container image, for amd64 and arm64, built
#                                 both ways and smoke-tested, arm64 under qemu-user
#                                 (tests/image/run.sh)
# The first three are the configure presets of CMakePresets.json. Each
# stage's output goes to build-logs/STAGE.log and is printed when the stage
# fails; a summary with every stage's result and time comes last, and the
# script fails when any stage did. A stage is one line at the bottom.
# WENDRAKE_JOBS sets the parallelism shared by the stages (default: every
# core); builds and ctest get a third of it each, since up to three of them
# compile or test at once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${WENDRAKE_JOBS:-$(nproc)}
share=$(( jobs / 3 > 1 ? jobs / 3 : 1 ))
logs=$root/build-logs

scripts/install-packages.sh packaging/build-packages.txt packaging/runtime-packages.txt \
  packaging/image-packages.txt packaging/cross-packages.txt packaging/emulation-packages.txt

# preset NAME: configures, builds and tests one preset of CMakePresets.json.
preset() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$share" && ctest --preset "$1" -j "$share"
}

# tidy: clang-tidy over src/, on the compile commands of the g++ preset.
tidy() {
  cmake --preset default -B "$root/build-tidy" && run-clang-tidy -p "$root/build-tidy" -j "$share" -quiet "$root/src/"
}

rm -rf "$logs" && mkdir -p "$logs"
started=$(date +%s)
stages=()
declare -A stage_of_pid=()

# Job control gives every stage a process group of its own, which ends
# with it when the script is stopped, and keeps the shell from starting
# the stages with SIGINT and SIGQUIT ignored, which the cancellation tests
# would inherit.
set -m
trap 'for pid in "${!stage_of_pid[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# stage NAME COMMAND...: runs COMMAND in the background, its output in
# build-logs/NAME.log; when it ends, build-logs/NAME.result holds its exit
# status and its time in seconds.
stage() {
  local name=$1
  shift
  stages+=("$name")
  (
    begin=$(date +%s)
    trap 'echo "$? $(( $(date +%s) - begin ))" >"$logs/$name.result"' EXIT
    "$@" >"$logs/$name.log" 2>&1 </dev/null
  ) &
  stage_of_pid[$!]=$name
}

stage gcc        preset default
stage asan       preset asan
stage noversion  preset noversion
stage clang-tidy tidy
stage image      tests/image/run.sh "$root/build-image"

echo "stages ${stages[*]} started; their logs are in ${logs#"$root/"}/"
# Reports each stage as it ends, with the whole log of one that failed.
failed=()
while ((${#stage_of_pid[@]})); do
  status=0
  wait -n -p ended "${!stage_of_pid[@]}" || status=$?
  name=${stage_of_pid[$ended]}
  unset "stage_of_pid[$ended]"
  if ((status == 0)); then
    echo "passed: $name"
  else
    failed+=("$name")
    echo
    echo "==== FAILED: $name (exit status $status); its log, ${logs#"$root/"}/$name.log:"
    cat "$logs/$name.log"
    echo "==== end of the log of $name"
    echo
  fi
done

echo
echo "stage       result  time"
for name in "${stages[@]}"; do
  status=missing seconds=?
  [[ -f $logs/$name.result ]] && read -r status seconds <"$logs/$name.result"
  result=FAILED
  [[ $status == 0 ]] && result=passed
  printf '%-11s %-7s %4s s\n' "$name" "$result" "$seconds"
done
echo "total               $(( $(date +%s) - started )) s"

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test stages passed"
