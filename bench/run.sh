#!/usr/bin/env bash
# Measures wendrake against its performance goals and prints the figures.
#
#   bench/run.sh [--quick] [--capture-only] [--wendrake PROGRAM]
#
# Builds a Release tree in build-bench/, then times, side by side in this
# run: start-up against /bin/true; capturing tool output written in
# chunks of 80 B to 1 MiB, 256 MiB and 1 GiB of it, with memory in use
# just before (warm) and with memory left idle for a few seconds first
# (cold), each against the same tool piped into cat and against the floor
# (the same tool into a reader that keeps nothing); the time per byte from
# 64 MiB to 1 GiB; peak memory of those runs; .env files of 10,000 to
# 1,000,000 lines; one hostile 65,535-byte .env line against a plain one;
# and parseEnvText against wc -l. Nothing fails on a figure: the tables
# say which goals are met. Every figure comes from several runs, with
# their spread (fastest to slowest), as the machine may be shared.
#
# A full run takes about twenty minutes; --quick makes fewer runs (about ten
# minutes); --capture-only leaves out start-up and the .env figures;
# --wendrake measures another build of the program (the benchmark tools
# still come from this tree). The raw results (hyperfine and Google
# Benchmark JSON) are kept in build-bench/bench-results/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
python=/usr/bin/python3

runs_scale=1
capture_only=0
wendrake=$build/src/wendrake
while (($#)); do
  case $1 in
    --quick) runs_scale=0 ;;
    --capture-only) capture_only=1 ;;
    --wendrake) wendrake=$(realpath "$2"); shift ;;
    *) echo "usage: bench/run.sh [--quick] [--capture-only] [--wendrake PROGRAM]" >&2; exit 2 ;;
  esac
  shift
done
runs() { if ((runs_scale)); then echo "$1"; else echo "$2"; fi; }

for tool in hyperfine /usr/bin/time "$python"; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing (packaging/build-packages.txt)" >&2; exit 1; }
done

echo "building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_BENCH=ON -DWENDRAKE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target wendrake env_parse_bench output_writer discard_reader >/dev/null
writer=$build/bench/output_writer
floor=$build/bench/discard_reader
parse_bench=$build/bench/env_parse_bench

work=$(mktemp -d /tmp/wendrake-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
results=$work/results
mkdir -p "$results" "$work/bin" "$work/empty"
# The fake tool answers to both names; it ignores its arguments.
ln -s "$writer" "$work/bin/twine"
ln -s "$writer" "$work/bin/python3"
export PATH="$work/bin:$PATH"
unset PLUGIN_SKIP_BUILD PLUGIN_REPOSITORY PLUGIN_USERNAME PLUGIN_PASSWORD PYPI_USERNAME PYPI_PASSWORD || true

hf() { hyperfine --style none "$@" >/dev/null; }

# Keeps the raw figures in build-bench/ for a closer look and prints the
# tables.
report() {
  rm -rf "$build/bench-results"
  cp -r "$results" "$build/bench-results"
  echo "raw results: $build/bench-results" >&2
  echo >&2
  echo "wendrake $("$wendrake" --version | sed 's/.*version //'), $(nproc) CPUs, $(uname -r)"
  "$python" "$here/report.py" table "$results"
}

if ((!capture_only)); then
  echo "start-up" >&2
  (cd "$work/empty" && hf -N --warmup 50 --runs "$(runs 1000 200)" --export-json "$results/startup.json" \
    -n "wendrake --version" "$wendrake --version" -n /bin/true /bin/true)
fi

# Each capture figure times three commands on the same tool output:
# wendrake (which logs the output to standard error), the tool piped into
# cat, and the floor. All three go through one shell each and send their
# output to /dev/null.
capture() {  # NAME BYTES CHUNK RUNS [hyperfine options...]
  local name=$1 bytes=$2 chunk=$3 count=$4
  shift 4
  (cd "$work/empty" && WENDRAKE_BENCH_BYTES=$bytes WENDRAKE_BENCH_CHUNK=$chunk hf --runs "$count" "$@" \
    --export-json "$results/$name.json" \
    -n wendrake "$wendrake 2>/dev/null" \
    -n "tool | cat" "twine upload 2>&1 | cat >/dev/null" \
    -n floor "$floor twine upload")
}

# Warm: the memory a run gives back is used again at once. Cold: after a
# few idle seconds the host has taken it back, and filling it again costs
# more. Writes of 80 bytes make a run several seconds long, so those get
# fewer runs.
for chunk in 1048576 65536 8192 4096 80; do
  for mib in 256 1024; do
    if ((chunk < 4096)); then warm=$(runs 3 2) cold=$(runs 3 2); elif ((mib > 256)); then warm=$(runs 8 3) cold=$(runs 4 2); else warm=$(runs 15 5) cold=$(runs 5 2); fi
    echo "capture, $mib MiB in writes of $chunk bytes, warm" >&2
    capture "capture_${chunk}_${mib}_warm" $((mib << 20)) "$chunk" "$warm" --warmup 1
    echo "capture, $mib MiB in writes of $chunk bytes, cold" >&2
    capture "capture_${chunk}_${mib}_cold" $((mib << 20)) "$chunk" "$cold" --prepare "sleep 4"
  done
done

# The time per byte at 8 KiB writes: 64 MiB here, 256 MiB and 1 GiB from
# above, and a run without output as the zero point.
for mib in 0 64; do
  echo "scaling, $mib MiB" >&2
  capture "scaling_$mib" $((mib << 20)) 8192 "$(runs 20 8)" --warmup 2
done

for mib in 256 1024; do
  echo "memory, $mib MiB" >&2
  for _ in 1 2 3; do
    (cd "$work/empty" && WENDRAKE_BENCH_BYTES=$((mib << 20)) \
      /usr/bin/time -f %M -a -o "$results/memory_$mib.txt" "$wendrake" 2>/dev/null)
  done
done

if ((capture_only)); then
  report
  exit 0
fi

# A run whose .env takes longer than this is reported, not waited for.
env_limit=120
for lines in 10000 100000 1000000; do
  echo ".env of $lines lines" >&2
  mkdir -p "$work/env_$lines"
  "$python" "$here/report.py" envfile "$lines" "$work/env_$lines/.env"
  if ! (cd "$work/env_$lines" && timeout "$env_limit" "$wendrake" --version >/dev/null); then
    echo "$env_limit" >"$results/envlines_$lines.timeout"
    continue
  fi
  count=$((lines >= 1000000 ? $(runs 5 2) : $(runs 20 5)))
  (cd "$work/env_$lines" && hf -N --warmup 1 --runs "$count" --export-json "$results/envlines_$lines.json" \
    "$wendrake --version")
done

echo "hostile .env lines" >&2
WENDRAKE_BENCH_LINES_DIR=$work/lines "$parse_bench"
for dir in "$work"/lines/*/; do
  kind=$(basename "$dir")
  (cd "$dir" && hf -N --warmup 20 --runs "$(runs 300 50)" --export-json "$results/hostile_$kind.json" \
    "$wendrake --version")
done

echo "parseEnvText against wc -l" >&2
big=$work/env_1000000/.env
stat -c %s "$big" >"$results/envfile.size"
WENDRAKE_BENCH_ENV_FILE=$big "$parse_bench" --benchmark_repetitions="$(runs 10 3)" \
  --benchmark_min_time=0.2 --benchmark_format=json --benchmark_out="$results/envparse.json" >/dev/null 2>&1
hf -N --warmup 3 --runs "$(runs 30 10)" --export-json "$results/wc.json" "wc -l $big"

report
