#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three ways:
#   build/         g++, warnings as errors
#   build-asan/    clang, AddressSanitizer + UndefinedBehaviorSanitizer, fuzz targets
#   build-noversion/  an empty version text (help screens without VERSION)
#   build-image/   the container image, both ways, and its smoke test
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-packages.sh packaging/build-packages.txt packaging/runtime-packages.txt \
  packaging/image-packages.txt

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRAKE_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWENDRAKE_WERROR=ON \
  -DWENDRAKE_SANITIZE=ON -DWENDRAKE_FUZZ=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

cmake -S . -B build-noversion -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDRAKE_WERROR=ON -DWENDRAKE_VERSION=
cmake --build build-noversion -j "$jobs"
ctest --test-dir build-noversion --output-on-failure -j "$jobs" -L version

tests/image/run.sh "$root/build-image"

echo "all test builds passed"
