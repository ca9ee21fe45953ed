#!/usr/bin/env bash
# Builds Zunorium and runs every unit test.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZUNORIUM_BUILD_DIR:-"$root/build"}
jobs=${ZUNORIUM_JOBS:-$(nproc)}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
