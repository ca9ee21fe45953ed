#!/usr/bin/env bash
# Builds Zunorium and runs the benchmarks (pass Google Benchmark flags through).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZUNORIUM_BUILD_DIR:-"$root/build"}

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target zunorium_bench zunorium_editor_bench zunorium_standalone_bench
"$build_dir/bench/zunorium_bench" "$@"

# The editor's figures need a display; a virtual one serves.
xvfb-run -a --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$build_dir/bench/zunorium_editor_bench" "$@"
xvfb-run -a --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$build_dir/bench/zunorium_standalone_bench" "$@"
