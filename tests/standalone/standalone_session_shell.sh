#!/usr/bin/env bash
# The standalone program as a user meets it, on a virtual display with
# throw-away homes: a sound survives quit and restart, a damaged last session
# is copied aside and reported, a second window on one profile is refused
# while two profiles both run, a start that cannot go on ends with status 1,
# and without a display the program says so in one sentence.
#
#     standalone_session_shell.sh <program> <window tool> <session checker> <screenshot file>
set -euo pipefail

if [ -z "${ZUNORIUM_ON_VIRTUAL_DISPLAY:-}" ]; then
    export ZUNORIUM_ON_VIRTUAL_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

program=$1
window=$2
check_session=$3
screenshot=$4

# A sanitized build runs many times slower; every wait stretches by this.
scale=${ZUNORIUM_TEST_TIME_SCALE:-1}

work=$(mktemp -d)
pids=()
atoms_pid=

cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    [ -n "$atoms_pid" ] && kill "$atoms_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $1"
    for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

# The close-protocol atoms must exist before the program opens the display.
"$window" --once "No such window" $(( 600 * scale )) > "$work/atoms.log" 2>&1 &
atoms_pid=$!
for _ in $(seq 100); do grep -qx ready "$work/atoms.log" && break; sleep 0.05; done
grep -qx ready "$work/atoms.log" || fail "the window tool did not prepare the display"

# Starts the program with the given home in the background; its pid goes to $started.
start() {
    local home=$1 log=$2
    mkdir -p "$home"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" > "$work/$log.log" 2>&1 &
    started=$!
    pids+=("$started")
}

# Waits up to $2 seconds for process $1 to end and checks its status is $3.
expect_exit() {
    local pid=$1 seconds=$2 wanted=$3 status=
    for _ in $(seq $((seconds * 10))); do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            break
        fi
        sleep 0.1
    done
    [ -n "$status" ] || fail "process $pid did not end within $seconds s"
    [ "$status" -eq "$wanted" ] || fail "process $pid ended with $status, not $wanted"
}

session_folder() { echo "$1/.config/Zunorium/Standalone"; }

# 1. A sound survives quit and restart; the one before is kept as the backup.
one="$work/one"
start "$one" first
first=$started
"$window" --wait Zunorium 1 $(( 90 * scale )) || fail "the window did not appear"
"$window" Zunorium $(( 60 * scale )) > /dev/null || fail "the window was not closed"
expect_exit "$first" $(( 60 * scale )) 0
folder=$(session_folder "$one")
[ -f "$folder/Last session.zunor" ] || fail "no last session after the first quit"
grep -q 'name="windowX"' "$one/.Zunorium/Zunorium.settings" || fail "the profile did not get the window position"
first_session=$(sha256sum < "$folder/Last session.zunor")

start "$one" second
second=$started
"$window" --wait Zunorium 1 $(( 90 * scale )) || fail "the window did not appear on the second start"
"$window" --absent "Session restore" $(( 3 * scale )) || fail "a good session was reported on restore"
"$window" Zunorium $(( 60 * scale )) > /dev/null || fail "the window was not closed"
expect_exit "$second" $(( 60 * scale )) 0
[ "$(sha256sum < "$folder/Previous session.zunor")" = "$first_session" ] || fail "the former last session was not kept as the backup"
"$check_session" "$folder/Last session.zunor" "$folder/Previous session.zunor" > "$work/check.log" 2>&1 \
    || fail "a saved session does not open"

# 2. A damaged last session is copied aside, reported, and replaced at quit
# without becoming the backup.
backup=$(sha256sum < "$folder/Previous session.zunor")
head -c 5000 /dev/urandom > "$folder/Last session.zunor"
damaged=$(sha256sum < "$folder/Last session.zunor")
start "$one" damaged
third=$started
"$window" --wait "Session restore" 1 $(( 90 * scale )) || fail "the damaged session was not reported"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
"$window" --key "Session restore" Return $(( 10 * scale )) || fail "the notice could not be answered"
"$window" --wait Zunorium 1 $(( 30 * scale )) || fail "the window is gone after the notice"
"$window" Zunorium $(( 60 * scale )) > /dev/null || fail "the window was not closed"
expect_exit "$third" $(( 60 * scale )) 0
[ "$(sha256sum < "$folder/Unreadable session.zunor")" = "$damaged" ] || fail "the damaged session was not preserved whole"
[ "$(sha256sum < "$folder/Previous session.zunor")" = "$backup" ] || fail "the damaged session became the backup"
"$check_session" "$folder/Last session.zunor" > "$work/check.log" 2>&1 || fail "the session saved after the damage does not open"

# 3. One profile, one window; another profile runs beside it.
start "$one" holder
holder=$started
"$window" --wait Zunorium 1 $(( 90 * scale )) || fail "the first window did not appear"
start "$one" refused
refused=$started
"$window" --wait "Zunorium could not open" 1 $(( 60 * scale )) || fail "the second window on one profile was not refused"
"$window" --key "Zunorium could not open" Return $(( 10 * scale )) || fail "the refusal could not be answered"
expect_exit "$refused" $(( 30 * scale )) 1
kill -0 "$holder" 2>/dev/null || fail "the first window ended with the refused one"

start "$work/two" beside
beside=$started
"$window" --wait Zunorium 2 $(( 90 * scale )) || fail "a window on a second profile did not run beside the first"
"$window" Zunorium $(( 60 * scale )) > /dev/null || fail "a window was not closed"
"$window" Zunorium $(( 60 * scale )) > /dev/null || fail "the other window was not closed"
expect_exit "$holder" $(( 60 * scale )) 0
expect_exit "$beside" $(( 60 * scale )) 0

# 4. No session folder can be made: one alert, then status 1.
blocked="$work/blocked"
mkdir -p "$blocked/.config/Zunorium"
echo "not a folder" > "$blocked/.config/Zunorium/Standalone"
start "$blocked" blocked
stopped=$started
"$window" --wait "Zunorium could not open" 1 $(( 60 * scale )) || fail "a start without a session folder was not reported"
"$window" --absent Zunorium $(( 2 * scale )) || fail "a main window opened without a session folder"
"$window" "Zunorium could not open" $(( 30 * scale )) > /dev/null || fail "the alert was not closed"
expect_exit "$stopped" $(( 30 * scale )) 1

# 5. Without a display: one sentence on standard error, status 1.
status=0
HOME="$work/nodisplay" XDG_CONFIG_HOME="$work/nodisplay/.config" DISPLAY=:65533 "$program" \
    > "$work/nodisplay.out" 2> "$work/nodisplay.err" || status=$?
[ "$status" -eq 1 ] || fail "without a display the program ended with $status"
[ "$(cat "$work/nodisplay.err")" = "Zunorium needs a graphical display, and none could be opened." ] \
    || fail "without a display it said: $(cat "$work/nodisplay.err")"

echo "standalone session shell test passed; screenshot in $screenshot"
