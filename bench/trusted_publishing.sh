#!/usr/bin/env bash
# What trusted publishing costs a run that exchanges no token: start-up
# of `wendrake --version` and of a publish run with a password (and one as
# __token__ in a job with no token source, which looks through the
# environment for one), against /bin/true, against another build of the
# program (--baseline, e.g. the main branch's), and against the program with
# libcurl linked in (the design the exchange program avoids).
#
#   bench/trusted_publishing.sh [--quick] [--baseline PROGRAM]
#
# Builds a Release tree in build-bench/ and prints hyperfine's tables; the
# publish runs upload with a stand-in twine that writes nothing. Nothing
# fails on a figure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench

runs=1000
baseline=
while (($#)); do
  case $1 in
    --quick) runs=200 ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    *) echo "usage: bench/trusted_publishing.sh [--quick] [--baseline PROGRAM]" >&2; exit 2 ;;
  esac
  shift
done
command -v hyperfine >/dev/null || { echo "bench/trusted_publishing.sh: hyperfine is missing (packaging/build-packages.txt)" >&2; exit 1; }

echo "building $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_BENCH=ON -DWENDRAKE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target wendrake wendrake_linked_curl output_writer >/dev/null
wendrake=$build/src/wendrake
linked=$build/bench/wendrake_linked_curl

work=$(mktemp -d /tmp/wendrake-bench-tp.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/empty"
ln -s "$build/bench/output_writer" "$work/bin/twine"
export PATH="$work/bin:$PATH" WENDRAKE_BENCH_BYTES=0
unset PLUGIN_SKIP_BUILD PLUGIN_REPOSITORY PLUGIN_USERNAME PLUGIN_PASSWORD PYPI_USERNAME PYPI_PASSWORD \
  ACTIONS_ID_TOKEN_REQUEST_URL ACTIONS_ID_TOKEN_REQUEST_TOKEN GITLAB_CI || true

# Every program of a table is timed in the same hyperfine run, side by side.
table() {  # TITLE ARGUMENTS...
  local title=$1
  shift
  local commands=(-n /bin/true /bin/true -n "this build" "$wendrake $*")
  [[ -n $baseline ]] && commands+=(-n baseline "$baseline $*")
  commands+=(-n "libcurl linked in" "$linked $*")
  echo >&2
  echo "## $title"
  (cd "$work/empty" && hyperfine -N --style none --warmup 50 --runs "$runs" \
    --export-markdown "$work/table.md" "${commands[@]}" >/dev/null)
  cat "$work/table.md"
}

echo "wendrake $("$wendrake" --version | sed 's/.*version //'), $(nproc) CPUs, $(uname -r)"
table "wendrake --version" --version
PLUGIN_USERNAME=publisher PLUGIN_PASSWORD=secret-password table "publish run with a password (twine stand-in)"
PLUGIN_USERNAME=__token__ table "publish run as __token__, no token source (twine stand-in)"
