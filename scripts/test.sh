#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three ways, the
# configure presets of CMakePresets.json:
#   default    build/            g++, warnings as errors
#   asan       build-asan/       clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets
#   noversion  build-noversion/  an empty version text (help screens without VERSION)
# checks src/ with clang-tidy (.clang-tidy) on the g++ build's commands, and
# builds the container image both ways, for amd64 and arm64, and runs its
# smoke test (build-image/), the arm64 image under qemu-user.
# WENDRAKE_JOBS sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${WENDRAKE_JOBS:-$(nproc)}

scripts/install-packages.sh packaging/build-packages.txt packaging/runtime-packages.txt \
  packaging/image-packages.txt packaging/cross-packages.txt packaging/emulation-packages.txt

for preset in default asan noversion; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

run-clang-tidy -p build -j "$jobs" -quiet "$PWD/src/"

tests/image/run.sh "$root/build-image"

echo "all test builds passed"
