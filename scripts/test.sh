#!/usr/bin/env bash
# Builds Zunorium and runs every unit test, with g++ and then with clang.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZUNORIUM_BUILD_DIR:-"$root/build"}
clang_build_dir=${ZUNORIUM_CLANG_BUILD_DIR:-"$root/build-clang"}
jobs=${ZUNORIUM_JOBS:-$(nproc)}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"

# The same sources and tests with clang, in a folder of their own; the
# benchmarks are left to the first build.
cmake -S "$root" -B "$clang_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZUNORIUM_BUILD_BENCHMARKS=OFF
cmake --build "$clang_build_dir" --parallel "$jobs"
ctest --test-dir "$clang_build_dir" --output-on-failure --parallel "$jobs"
