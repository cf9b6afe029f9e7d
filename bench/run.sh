#!/usr/bin/env bash
# Measures wendrake against its performance goals and prints one table.
#
#   bench/run.sh [--quick]
#
# Builds a Release tree in build-bench/, then times, side by side in this
# run: start-up against /bin/true; capturing 64 MiB, 256 MiB and 1 GiB of
# tool output against piping the same tool into cat; peak memory of those
# runs; .env files of 10,000 to 1,000,000 lines; one hostile 65,535-byte
# .env line against a plain one; and parseEnvText against wc -l. Nothing
# fails on a figure: the table says which goals are met. A full run takes a
# few minutes; --quick makes fewer runs. The raw results (hyperfine and
# Google Benchmark JSON) are kept in build-bench/bench-results/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
python=/usr/bin/python3

runs_scale=1
if [[ ${1:-} == --quick ]]; then runs_scale=0; fi
runs() { if ((runs_scale)); then echo "$1"; else echo "$2"; fi; }

for tool in hyperfine /usr/bin/time "$python"; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing (packaging/build-packages.txt)" >&2; exit 1; }
done

echo "building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_BENCH=ON -DWENDRAKE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target wendrake env_parse_bench output_writer >/dev/null
wendrake=$build/src/wendrake
writer=$build/bench/output_writer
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

echo "start-up" >&2
(cd "$work/empty" && hf -N --warmup 50 --runs "$(runs 1000 200)" --export-json "$results/startup.json" \
  -n "wendrake --version" "$wendrake --version" -n /bin/true /bin/true)

# wendrake logs the tool's output to standard error; both sides send their
# output to /dev/null, through one shell each.
# The run without output is the zero point of the time per byte.
for mib in 0 64 256 1024; do
  echo "capture, $mib MiB" >&2
  count=$((mib > 256 ? $(runs 10 3) : mib > 0 ? $(runs 20 5) : $(runs 100 20)))
  (cd "$work/empty" && WENDRAKE_BENCH_BYTES=$((mib << 20)) hf --warmup 2 --runs "$count" \
    --export-json "$results/capture_$mib.json" \
    -n wendrake "$wendrake 2>/dev/null" \
    -n "tool | cat" "twine upload 2>&1 | cat >/dev/null")
done

for mib in 256 1024; do
  echo "memory, $mib MiB" >&2
  for _ in 1 2 3; do
    (cd "$work/empty" && WENDRAKE_BENCH_BYTES=$((mib << 20)) \
      /usr/bin/time -f %M -a -o "$results/memory_$mib.txt" "$wendrake" 2>/dev/null)
  done
done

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

# The raw figures stay for a closer look.
rm -rf "$build/bench-results"
cp -r "$results" "$build/bench-results"
echo "raw results: $build/bench-results" >&2
echo >&2
echo "wendrake $("$wendrake" --version | sed 's/.*version //'), $(nproc) CPUs, $(uname -r)"
"$python" "$here/report.py" table "$results"
