#!/usr/bin/env bash
# A session of about 100 MB, and the program killed (SIGKILL) at several
# moments of the save its quit starts (taking the project, writing the
# backup, writing the last session, and after fixed delays): every time "Last session.zunor" and
# "Previous session.zunor" are each whole (the old file or the new one, and
# they open), and the next start restores without a notice.
#
#     standalone_killed_save.sh <program> <window tool> <session maker> <session checker>
set -euo pipefail

if [ -z "${ZUNORIUM_ON_VIRTUAL_DISPLAY:-}" ]; then
    export ZUNORIUM_ON_VIRTUAL_DISPLAY=1
    exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

program=$1
window=$2
make_session=$3
check_session=$4

# A sanitized build runs many times slower; every wait stretches by this.
scale=${ZUNORIUM_TEST_TIME_SCALE:-1}

work=$(mktemp -d)
pid=
atoms_pid=

cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    [ -n "$atoms_pid" ] && kill "$atoms_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $1"
    for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}

"$window" --once "No such window" $(( 900 * scale )) > "$work/atoms.log" 2>&1 &
atoms_pid=$!
for _ in $(seq 100); do grep -qx ready "$work/atoms.log" && break; sleep 0.05; done
grep -qx ready "$work/atoms.log" || fail "the window tool did not prepare the display"

home="$work/home"
folder="$home/.config/Zunorium/Standalone"
bytes=$("$make_session" "$folder/Last session.zunor" 100) || fail "the large session could not be made"
echo "session of $bytes bytes"

run() {
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" > "$work/program.log" 2>&1 &
    pid=$!
}

# The names of the hidden files the running program's save is writing now
# (those of killed runs stay until the next save clears them).
writing() { find "$folder" -maxdepth 1 -name ".zunor-session-save-$pid-*" -printf '%f\n' 2>/dev/null | sort; }

# Kills the program at a moment of its save: "snapshot" while it takes the
# project, "backup" while it writes the previous session, "last" while it
# writes the last one; a number kills that many milliseconds after the close.
kill_at() {
    local moment=$1 first= seen=
    for _ in $(seq 3000); do
        kill -0 "$pid" 2>/dev/null || { echo "the quit ended before the moment $moment"; return; }
        case "$moment" in
            snapshot) sleep 0.3; break ;;
            backup) seen=$(writing | head -1); [ -n "$seen" ] && break ;;
            last)
                seen=$(writing | head -1)
                [ -n "$seen" ] && [ -z "$first" ] && first=$seen
                [ -n "$seen" ] && [ "$seen" != "$first" ] && break ;;
            *) sleep "$(printf '%d.%03d' $((moment / 1000)) $((moment % 1000)))"; break ;;
        esac
        sleep 0.01
    done
    [ "$moment" = backup ] || [ "$moment" = last ] && sleep 0.05
    kill -9 "$pid" 2>/dev/null || true
}

for moment in snapshot backup last backup last 3000 3500; do
    run
    "$window" --wait Zunorium 1 $(( 180 * scale )) || fail "the window did not appear (kill at $moment)"
    "$window" --once Zunorium $(( 10 * scale )) > /dev/null || fail "the window was not closed"
    kill_at "$moment"
    wait "$pid" 2>/dev/null || true
    pid=

    files=("$folder/Last session.zunor")
    [ -e "$folder/Previous session.zunor" ] && files+=("$folder/Previous session.zunor")
    "$check_session" "${files[@]}" > "$work/check.log" 2>&1 || fail "a session file is not whole after a kill at $moment"
    echo "killed at $moment: $(tr '\n' ' ' < "$work/check.log")"
done

# The next start restores the session as it is, without a notice, and quits cleanly.
run
"$window" --wait Zunorium 1 $(( 180 * scale )) || fail "the window did not appear after the kills"
"$window" --absent "Session restore" $(( 3 * scale )) || fail "the start after the kills showed a notice"
"$window" Zunorium $(( 120 * scale )) > /dev/null || fail "the window was not closed"
status=0
for _ in $(seq $(( 1200 * scale ))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the last quit ended with $status"
"$check_session" "$folder/Last session.zunor" "$folder/Previous session.zunor" > "$work/check.log" 2>&1 \
    || fail "the sessions of the last quit are not whole"

# What the killed saves left half-written is gone after the clean one.
leftovers=$(find "$folder" -name '.zunor-session-save-*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "$leftovers half-written files were left in the session folder"
echo "every killed save left whole session files"
