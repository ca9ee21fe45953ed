#!/usr/bin/env bash
# The standalone program's editor on a virtual display: the page loads from
# the built-in archive through the browser helper, its first state replaces
# "Connecting…", a screenshot is kept, closing the window exits 0, and the
# helper with its WebKit processes is gone afterwards, also when the program
# itself is killed. A second screenshot, a few seconds later, shows the
# portal; the script says whether the sound field drew there (its WebGL
# backdrop is a saturated orange that nothing else on the page has).
#
#     editor_smoke.sh <program> <close-window tool> <screenshot file>
set -euo pipefail

if [ -z "${ZUNORIUM_ON_VIRTUAL_DISPLAY:-}" ]; then
    export ZUNORIUM_ON_VIRTUAL_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

program=$1
close_window=$2
screenshot=$3

# Sanitized builds run the program many times slower; CTest says how much.
scale=${ZUNORIUM_TEST_TIME_SCALE:-1}

home=$(mktemp -d)
pid=
atoms_pid=
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    [ -n "$atoms_pid" ] && kill "$atoms_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

fail() {
    echo "$1"
    for f in "$home"/*.log "$home"/trace-*; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

# Waits for the first state's trace of the page and prints the helper's pid
# and its children (the WebKit processes).
page_processes() {
    local trace=$1
    for _ in $(seq $(( 600 * scale ))); do
        if grep -q '^page ' "$trace" 2>/dev/null; then
            local page helper
            page=$(grep -m1 '^page ' "$trace")
            case "$page" in
                *'"presetName":"Connecting…"'* | *'"presetName":null'*) fail "the page kept its first text: $page" ;;
            esac
            case "$page" in *'"webgl":true'*) ;; *) fail "the page has no WebGL: $page" ;; esac
            grep -q '^in event ' "$trace" || fail "the page sent no command"
            grep -q '^out emit zunorState ' "$trace" || fail "no state reached the page"
            helper=$(sed -n 's/^spawned \([0-9]*\) .*/\1/p' "$trace" | head -1)
            [ -n "$helper" ] || fail "no helper was started"
            sleep 0.5
            echo "$helper $(pgrep -P "$helper" | tr '\n' ' ')"
            return 0
        fi
        sleep 0.1
    done
    fail "the page did not load within $(( 60 * scale )) s"
}

all_gone_within() {
    local seconds=$1; shift
    for _ in $(seq $((seconds * 10))); do
        local alive=0
        for p in "$@"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && return 0
        sleep 0.1
    done
    fail "still running after ${seconds} s: $(for p in "$@"; do kill -0 "$p" 2>/dev/null && ps -o pid=,comm= -p "$p"; done)"
}

run_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" ZUNORIUM_EDITOR_TRACE="$home/trace-close")

# 1. Load, look, close. One close tool waits for a window that never comes and
# only keeps the close-protocol atoms alive from before the program starts;
# a second one closes the window once the page has been looked at.
"$close_window" --once "No such window" $(( 300 * scale )) > "$home/atoms.log" 2>&1 &
atoms_pid=$!
for _ in $(seq 100); do grep -qx ready "$home/atoms.log" && break; sleep 0.05; done
grep -qx ready "$home/atoms.log" || fail "the close tool did not prepare the display"

env "${run_env[@]}" "$program" > "$home/program.log" 2>&1 &
pid=$!
read -r -a processes <<< "$(page_processes "$home/trace-close")"
echo "helper and its processes: ${processes[*]}"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"

portal="$(dirname "$screenshot")/portal.png"
sleep $(( 3 * scale ))
import -window root "$portal"
field_pixels=$(convert "$portal" -alpha off -fuzz 12% -fill black +opaque "rgb(255,125,71)" -fill white -opaque "rgb(255,125,71)" \
    -format "%[fx:round(mean*w*h)]" info:)
if [ "$field_pixels" -gt 2000 ]; then
    echo "the sound field drew in the editor: $field_pixels pixels of its backdrop in $portal"
else
    echo "the sound field did not draw in the editor (its fallback text shows): $field_pixels pixels of its backdrop in $portal"
fi

closer_status=0
"$close_window" Zunorium $(( 60 * scale )) > "$home/closer.log" 2>&1 || closer_status=$?
kill "$atoms_pid" 2>/dev/null || true
[ "$closer_status" -eq 0 ] || fail "the window was not closed"

status=
for _ in $(seq $(( 300 * scale ))); do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "the program did not quit within $(( 30 * scale )) s of its window closing"
[ "$status" -eq 0 ] || fail "the program exited with status $status"
pid=
all_gone_within 5 "${processes[@]}"

# 2. A killed program takes its helper with it.
env HOME="$home" XDG_CONFIG_HOME="$home/.config" ZUNORIUM_EDITOR_TRACE="$home/trace-kill" "$program" > "$home/killed.log" 2>&1 &
pid=$!
read -r -a processes <<< "$(page_processes "$home/trace-kill")"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
all_gone_within 5 "${processes[@]}"
echo "editor smoke test passed; screenshot in $screenshot"
