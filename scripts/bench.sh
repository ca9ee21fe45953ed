#!/usr/bin/env bash
# Builds Zunorium and runs the benchmarks (pass Google Benchmark flags through).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZUNORIUM_BUILD_DIR:-"$root/build"}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target zunorium_bench
"$build_dir/bench/zunorium_bench" "$@"
