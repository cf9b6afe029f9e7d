#!/usr/bin/env bash
# wendrake's main job, shown end to end on this machine:
#   1. installs the Debian packages that are missing (build and runtime lists),
#   2. builds wendrake into build-demo/,
#   3. starts a local package index on 127.0.0.1 (tests/e2e/index_server.py),
#   4. lets wendrake build the sample project (tests/e2e/sample) with
#      setuptools and upload it with twine, as a CI step would,
#   5. installs the published package from that index into a fresh virtual
#      environment with pip and imports it,
#   6. prints what happened, stops the index and removes its temporary files.
# Nothing is fetched from the network besides Debian packages, and nothing is
# left behind outside build-demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-demo

say() { printf '%s\n' "$*"; }

scripts/install-packages.sh packaging/build-packages.txt packaging/runtime-packages.txt

say "== building wendrake into build-demo/"
mkdir -p "$build"
build_log=$build/demo-build.log
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_TESTS=OFF >"$build_log" 2>&1 \
  || { cat "$build_log"; exit 1; }
cmake --build "$build" --target wendrake -j "$(nproc)" >>"$build_log" 2>&1 \
  || { cat "$build_log"; exit 1; }
wendrake=$build/src/wendrake

work=$(mktemp -d "${TMPDIR:-/tmp}/wendrake-demo.XXXXXX")
index_pid=""
cleanup() {
  if [[ -n "$index_pid" ]]; then
    kill -TERM "$index_pid" 2>/dev/null || true
    wait "$index_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A controlled environment for everything below: Debian's python3 first on
# PATH, a private HOME, and no pip or twine configuration from the caller.
mkdir -p "$work/bin" "$work/home"
ln -s /usr/bin/python3 "$work/bin/python3"
clean_env=(env -i "PATH=$work/bin:/usr/bin:/bin" "HOME=$work/home" "LANG=C.UTF-8"
           "PYTHONDONTWRITEBYTECODE=1" "PIP_CONFIG_FILE=/dev/null")
[[ -n "${TZ:-}" ]] && clean_env+=("TZ=$TZ")

user=demo
password="demo-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
"${clean_env[@]}" INDEX_PASSWORD="$password" /usr/bin/python3 -B tests/e2e/index_server.py \
  --root "$work/index" --user "$user" --port-file "$work/index.port" \
  --log "$work/index.log" --watch-pid $$ --lifetime 600 </dev/null &
index_pid=$!
for _ in $(seq 150); do
  [[ -s "$work/index.port" ]] && break
  kill -0 "$index_pid" 2>/dev/null || { say "the local index did not start"; exit 1; }
  sleep 0.1
done
[[ -s "$work/index.port" ]] || { say "the local index did not start in time"; exit 1; }
port=$(<"$work/index.port")
upload_url="http://127.0.0.1:$port/legacy/"
say "== local package index listening on 127.0.0.1:$port"

cp -r tests/e2e/sample "$work/project"
say "== running wendrake in a copy of tests/e2e/sample (build and upload)"
set +e
(cd "$work/project" && "${clean_env[@]}" \
  PLUGIN_REPOSITORY="$upload_url" PLUGIN_USERNAME="$user" PLUGIN_PASSWORD="$password" \
  PLUGIN_SKIP_BUILD=false timeout 300 "$wendrake" </dev/null \
  >"$work/wendrake.out" 2>"$work/wendrake.log")
status=$?
set -e
if ((status != 0)); then
  say "wendrake failed with exit status $status:"
  cat "$work/wendrake.out" "$work/wendrake.log"
  exit 1
fi
# A good run says nothing on standard output and logs each tool once.
[[ -s "$work/wendrake.out" ]] && { say "wendrake wrote to standard output:"; cat "$work/wendrake.out"; exit 1; }
entries=$(grep -cE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Output: ' \
  "$work/wendrake.log" || true)
((entries == 2)) || { say "expected 2 log entries, found $entries:"; cat "$work/wendrake.log"; exit 1; }

archive=$(cd "$work/project/dist" && ls)
built_sum=$(sha256sum "$work/project/dist/$archive" | cut -d' ' -f1)
stored="$work/index/wendrake-sample/$archive"
[[ -f "$stored" ]] || { say "the index holds no $archive"; exit 1; }
stored_sum=$(sha256sum "$stored" | cut -d' ' -f1)
[[ "$built_sum" == "$stored_sum" ]] || { say "the stored archive differs from dist/$archive"; exit 1; }

say "== installing wendrake-sample from the local index into a fresh venv"
"${clean_env[@]}" /usr/bin/python3 -m venv "$work/venv"
"${clean_env[@]}" "$work/venv/bin/python" -m pip install --no-cache-dir \
  --disable-pip-version-check --no-build-isolation --no-deps --quiet \
  --index-url "http://127.0.0.1:$port/simple/" wendrake-sample >"$work/pip.log" 2>&1 \
  || { cat "$work/pip.log"; exit 1; }
greeting=$(cd "$work" && "${clean_env[@]}" "$work/venv/bin/python" -I -c \
  'import wendrake_sample; print(wendrake_sample.greet())')

size=$(stat -c %s "$stored")
kill -TERM "$index_pid"
wait "$index_pid" || { say "the local index did not stop cleanly"; exit 1; }
index_pid=""

cat <<EOF

wendrake published the sample project:
  built      dist/$archive ($size bytes) with python3 setup.py sdist
  uploaded   to $upload_url as user $user (twine; password passed in TWINE_PASSWORD)
  sha256     $stored_sum (the index's copy is byte-identical)
  log        $entries entries on wendrake's standard error (build, upload), nothing on standard output
  installed  with pip from http://127.0.0.1:$port/simple/ into a fresh venv
  imported   wendrake_sample.greet() returned "$greeting"
The local index has stopped; its temporary directory is removed on exit.
EOF
