#!/usr/bin/env bash
# Starts the standalone program on a virtual display with a throw-away home,
# waits for its window, closes it as a window manager would and expects the
# program to quit by itself with status 0.
#
#     standalone_starts_and_quits.sh <program> <close-window tool> [--under-load <runs>]
#
# Plain, the close is sent again about once a second until the window goes and
# the program has 30 s from the first close to quit. Under load, the program
# and a few busy processes share one core, so that its start-up is slow and
# the close arrives while the framework is still showing the window and the
# session is being restored; one close is sent, as soon as the window maps,
# and each of the runs must quit (restore, save and all) within 15 s of it. The busy processes stop two seconds after the close: by
# then the framework has read it, and the rest is how fast the program saves
# and quits.
set -euo pipefail

if [ -z "${ZUNORIUM_ON_VIRTUAL_DISPLAY:-}" ]; then
    export ZUNORIUM_ON_VIRTUAL_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

program=$1
close_window=$2
runs=1
limit_s=30
close_args=()
pin=()
title=Zunorium

if [ "${3:-}" = --under-load ]; then
    runs=$4
    limit_s=15
    close_args=(--once)

    # The window shows with this title until its session is restored: the
    # close arrives while the program is still starting.
    title="Zunorium / Restoring session..."

    # The first core this test may use; the program and the busy processes
    # are all held to it.
    core=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
    pin=(taskset -c "$core")
fi

home=$(mktemp -d)
log=$(mktemp -d)
pid=
closer_pid=
busy_pids=()

finish() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    [ -n "$closer_pid" ] && kill "$closer_pid" 2>/dev/null || true
    stop_load
    rm -rf "$home" "$log"
}
trap finish EXIT

# Waits up to $3 seconds for the close tool to print the line $2 to file $1.
await_line() {
    for _ in $(seq $(( $3 * 100 ))); do
        grep -qx "$2" "$1" && return 0
        kill -0 "$closer_pid" 2>/dev/null || { grep -qx "$2" "$1"; return; }
        sleep 0.01
    done
    return 1
}

start_load() {
    if [ ${#pin[@]} -gt 0 ]; then
        for _ in 1 2 3 4; do
            "${pin[@]}" bash -c 'while :; do :; done' &
            busy_pids+=($!)
        done
    fi
}

stop_load() {
    for busy in "${busy_pids[@]}"; do
        kill "$busy" 2>/dev/null || true
        wait "$busy" 2>/dev/null || true
    done
    busy_pids=()
}

slowest_ms=0

for run in $(seq "$runs"); do
    rm -rf "$home" && mkdir "$home"

    # The close tool prepares the display first and says "ready"; only then
    # may the program open it.
    "$close_window" "${close_args[@]}" "$title" 60 > "$log/closer.out" &
    closer_pid=$!
    if ! await_line "$log/closer.out" ready 10; then
        echo "run $run: the close tool did not get the display ready"
        exit 1
    fi

    start_load
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "${pin[@]}" "$program" > "$log/program.log" 2>&1 &
    pid=$!

    if ! await_line "$log/closer.out" sent 90; then
        echo "run $run: the program's window did not appear"
        cat "$log/program.log"
        exit 1
    fi

    sent=${EPOCHREALTIME/./}
    quit_ms=

    while [ -z "$quit_ms" ]; do
        elapsed_ms=$(( (${EPOCHREALTIME/./} - sent) / 1000 ))

        [ "$elapsed_ms" -ge 2000 ] && [ ${#busy_pids[@]} -gt 0 ] && stop_load

        if ! kill -0 "$pid" 2>/dev/null; then
            quit_ms=$elapsed_ms
        elif [ "$elapsed_ms" -ge $(( limit_s * 1000 )) ]; then
            echo "run $run: program did not quit within $limit_s s of its window closing"
            cat "$log/program.log"
            exit 1
        else
            sleep 0.05
        fi
    done

    stop_load
    status=0
    wait "$pid" || status=$?
    pid=
    wait "$closer_pid" || true
    closer_pid=

    if [ "$status" -ne 0 ]; then
        cat "$log/program.log"
        echo "run $run: program exited with status $status"
        exit "$status"
    fi

    [ "$quit_ms" -gt "$slowest_ms" ] && slowest_ms=$quit_ms
    echo "run $run: quit $(( quit_ms / 1000 )).$(printf '%03d' $(( quit_ms % 1000 ))) s after the close"
done

cat "$log/program.log"
echo "slowest quit of $runs: $(( slowest_ms / 1000 )).$(printf '%03d' $(( slowest_ms % 1000 ))) s"
