#!/usr/bin/env bash
# Builds the standalone program and starts it. Extra arguments go to the program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZUNORIUM_BUILD_DIR:-"$root/build"}
jobs=${ZUNORIUM_JOBS:-$(nproc)}

# The program opens a window on an X display (XWayland serves under Wayland).
display_missing() {
    [ -z "${DISPLAY:-}" ] && return 0

    # A local display ":N" is served through a socket that must exist.
    if [[ "$DISPLAY" =~ ^:([0-9]+) ]]; then
        [ -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ] || return 0
    fi

    return 1
}

if display_missing; then
    echo "Zunorium needs a display, and none is available here (DISPLAY is '${DISPLAY:-}')." >&2
    echo "Run it on a desktop, or on a virtual display: xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs" --target ZunoriumPlugin_Standalone
exec "$build_dir/ZunoriumPlugin_artefacts/Release/Standalone/Zunorium" "$@"
