#!/usr/bin/env bash
# Capturing a tool that writes in pieces of 80 B to 1 MiB: reads and polls
# made by wendrake (perf), its CPU time, and the wall time of the run
# against piping the same tool into cat.
#
#   bench/small_writes.sh BUILD_DIR [OTHER_WENDRAKE...] [--mib N] [--runs N]
#
# BUILD_DIR is a build tree with the tests (for the fake tool). Further
# wendrake binaries (an older build, say) are measured side by side.
set -euo pipefail
build=$(realpath "$1")
shift
binaries=("$build/src/wendrake")
mib=256
runs=5
while (($#)); do
  case $1 in
    --mib) mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) binaries+=("$(realpath "$1")"); shift ;;
  esac
done
tool=$build/tests/support/fake_tool
for need in hyperfine perf "$tool"; do
  command -v "$need" >/dev/null || { echo "small_writes.sh: $need is missing" >&2; exit 1; }
done
perf=$(command -v perf)

work=$(mktemp -d /tmp/wendrake-small-writes.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$tool" "$work/bin/twine"
bytes=$((mib << 20))

printf '%-9s %-28s %10s %8s %8s %10s %12s\n' chunk binary reads polls ppolls cpu_ms wall_ms
for chunk in 80 4096 8192 65536 1048576; do
  settings=(PATH="$work/bin" FAKE_TWINE_FILL=$bytes FAKE_TWINE_FILL_CHUNK=$chunk)
  names=()
  commands=()
  for binary in "${binaries[@]}"; do
    # wendrake alone (--no-inherit): the tool's own calls are not counted.
    "$perf" stat -o "$work/perf.txt" --no-inherit -x, \
      -e syscalls:sys_enter_read,syscalls:sys_enter_poll,syscalls:sys_enter_ppoll,task-clock \
      -- env -i "${settings[@]}" "$binary" >/dev/null 2>&1
    counts=$(grep -v '^#' "$work/perf.txt" | grep . | cut -d, -f1 | tr '\n' ' ')
    read -r reads polls ppolls cpu <<<"$counts"
    printf '%-9s %-28s %10s %8s %8s %10.0f\n' "$chunk" "$(basename "$(dirname "$binary")")/$(basename "$binary")" \
      "$reads" "$polls" "$ppolls" "$cpu"
    names+=(-n "$binary")
    commands+=("env -i ${settings[*]} $binary 2>/dev/null")
  done
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/time.json" \
    "${names[@]}" "${commands[@]}" \
    -n "tool | cat" "env -i ${settings[*]} /bin/sh -c 'twine 2>&1 | /bin/cat >/dev/null'" >/dev/null
  python3 - "$work/time.json" "$chunk" <<'EOF'
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    name = result["command"].split("/")[-2:]
    print(f"{sys.argv[2]:<9} {'/'.join(name):<28} wall {result['mean'] * 1000:9.1f} ms ± {result['stddev'] * 1000:.1f}")
EOF
done
