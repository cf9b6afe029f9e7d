#!/usr/bin/env bash
# Runs every fuzz target for longer than the short runs of the test suite.
#
#   fuzz/fuzz-long.sh [SECONDS]      (default 600 per target)
#
# Builds build-fuzz/ (clang, -O1, AddressSanitizer + UndefinedBehaviorSanitizer,
# libFuzzer), then runs the targets side by side, each for SECONDS, on the
# growing corpus in build-fuzz/fuzz/corpus/TARGET plus the seeds in
# fuzz/corpus/TARGET. A crashing input is saved as
# build-fuzz/fuzz/artifacts/TARGET/crash-*; the script then exits 1. Turn
# each one into a unit test before fixing it.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-fuzz

# Optimised a little for speed, with assertions kept.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DWENDRAKE_WERROR=ON -DWENDRAKE_SANITIZE=ON -DWENDRAKE_FUZZ=ON >/dev/null
targets=()
for source in "$root"/fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

pids=()
for target in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$target
  artifacts=$build/fuzz/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "fuzzing $target for $seconds s" >&2
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/fuzz/corpus/$target" >"$build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=CRASHED; failed=1; fi
  log=$build/fuzz/$target.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -E '#[0-9]+[[:space:]]+DONE' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' || true)
  printf '%-16s %-8s runs %-10s %s\n' "$target" "$status" "${runs:-?}" "$coverage"
  if [[ $status != ok ]]; then grep -E 'ERROR|violated|SUMMARY' "$log" | head -5; fi
done
echo "logs: $build/fuzz/*.log" >&2
exit "$failed"
