#!/usr/bin/env bash
# Starts the standalone program on a virtual display with a throw-away home,
# waits for its window, closes it as a window manager would and expects the
# program to quit by itself with status 0.
#
#     standalone_starts_and_quits.sh <program> <close-window tool>
set -euo pipefail

if [ -z "${ZUNORIUM_ON_VIRTUAL_DISPLAY:-}" ]; then
    export ZUNORIUM_ON_VIRTUAL_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

program=$1
close_window=$2

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The close tool prepares the display first and says "ready"; only then may
# the program open it.
coproc closer { "$close_window" Zunorium 60; }
read -r line <&"${closer[0]}"
[ "$line" = ready ]

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" > "$home/program.log" 2>&1 &
pid=$!

closer_status=0
wait "$closer_PID" || closer_status=$?

if [ "$closer_status" -ne 0 ]; then
    kill -9 "$pid" 2>/dev/null || true
    cat "$home/program.log"
    exit 1
fi

# The program has 30 s to save its settings and quit.
for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        cat "$home/program.log"
        echo "program exited with status $status"
        exit "$status"
    fi
    sleep 0.1
done

echo "program did not quit within 30 s of its window closing"
kill -9 "$pid" 2>/dev/null || true
cat "$home/program.log"
exit 1
