#!/usr/bin/env bash
# The client's message box on a real X display with no window manager (ZELVIK_E2E_WM=openbox
# tries one): the box that says a connection failed must take Return without a click first,
# and a client showing it must end on SIGTERM, leaving no process and no window behind. The
# same for the box of a crash report (the client sent SIGSEGV): a window of its own, sized to
# the report and named for the program, closed by Return or by SIGTERM to the client.
#
#   message_box.sh <run folder>   (exit 0 pass, 1 fail, 77 skipped: no Xvfb/xdotool)
# ZELVIK_E2E_KEEP=1 keeps the work folder (logs) and prints its path.
set -euo pipefail
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)
# shellcheck source=tests/e2e/xdisplay.sh
. "$here/xdisplay.sh"
xd_require Xvfb xdotool

game=$(cd "${1:?usage: message_box.sh <run folder>}" && pwd)
xd_work "$game" zelvik_box "*.log"
work=$XD_WORK

# A run folder of its own with a player name, so that no name box comes first.
run=$(xd_run_folder run)
printf 'PlayerName=Tester\n' >"$run/zelvik.ini"

# A loopback port where nobody listens: the connection is refused at once.
port=""
for ((p = 20000 + RANDOM % 20000, i = 0; i < 50; ++i, ++p)); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
        port=$p
        break
    fi
done
[ -n "$port" ] || fail "no closed loopback port found"

xd_start_display "$work" none
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
# The pointer away from every window: without a window manager the keys would otherwise go
# to whatever lies under it, and a box could seem to have the keyboard without taking it.
xdotool mousemove 1 1000
# What the display shows with no program on it (the root window; a window manager's own).
xdotool search --onlyvisible --name '.*' 2>/dev/null | sort >"$work/windows.before" || true

# Starts the client (its pid in $work/pid) and waits for the box: a new window of the client's
# class with an empty title (not a window manager's frame), whichever process shows it (its id
# in $work/box). MODE connect: the client connects to
# the closed port; crash: it is sent SIGSEGV once its game window shows.
start_client() {
    local log=$1 mode=$2 pid i box
    if [ "$mode" = connect ]; then
        (cd "$run" && exec "$game/zelvik" /c "127.0.0.1:$port") >"$log" 2>&1 &
    else
        (cd "$run" && exec "$game/zelvik") >"$log" 2>&1 &
    fi
    pid=$!
    XD_PIDS+=("$pid")
    echo "$pid" >"$work/pid"
    if [ "$mode" = crash ]; then
        xd_wait_window "$pid" 60 '^Zelvik$' >/dev/null || return 1
        kill -SEGV "$pid"
    fi
    for ((i = 0; i < 600; ++i)); do
        for box in $(xdotool search --onlyvisible --class '^zelvik$' 2>/dev/null | sort |
            comm -13 "$work/windows.before" -); do
            case $(xdotool getwindowname "$box" 2>/dev/null || echo gone) in
            "" | " ") echo "$box" >"$work/box" && return 0 ;;
            esac
        done
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# The box should have the keyboard by itself; a window manager may take a moment to hand it
# over. Gives up after 10 s (the next step then fails).
await_box_focus() {
    local i
    for ((i = 0; i < 100; ++i)); do
        [ "$(xdotool getwindowfocus getwindowname 2>/dev/null || true)" = " " ] && break
        sleep 0.1
    done
    sleep 0.3 # the box draws its first frames
}

# Waits up to $2 seconds for process $1 to end; its exit code in $work/rc.
wait_end() {
    local pid=$1 i
    for ((i = 0; i < $2 * 10; ++i)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null && echo 0 >"$work/rc" || echo $? >"$work/rc"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# 1. Return, typed at whatever has the keyboard, closes the box; the client then ends.
start_client "$work/return.log" connect || fail "no message box after a refused connection"
pid=$(cat "$work/pid")
grep -q "Could not connect to 127.0.0.1:$port" "$work/return.log" &&
    fail "the refusal went to stderr instead of a box"
await_box_focus
xdotool key Return
wait_end "$pid" 15 || fail "Return did not close the box"

# SIGTERM ends a client that shows the box, with everything it started: no process, no window.
term_ends_all() {
    local pid children child left
    pid=$(cat "$work/pid")
    await_box_focus
    children=$(pgrep -P "$pid" || true)
    kill -TERM "$pid"
    wait_end "$pid" 15 || fail "the client showing a $1 did not end on SIGTERM"
    for child in $children; do
        kill -0 "$child" 2>/dev/null && fail "process $child of the client outlived it ($1)"
    done
    sleep 0.5
    xdotool search --onlyvisible --name '.*' 2>/dev/null | sort >"$work/windows.after" || true
    left=$(comm -13 "$work/windows.before" "$work/windows.after")
    [ -z "$left" ] || fail "windows left on the display after the client ended ($1): $left"
}

# 2. SIGTERM ends a client that shows the box.
start_client "$work/term.log" connect || fail "no message box the second time"
term_ends_all "message box"
echo "message box: Return and SIGTERM both end it"

# 3. A crash report's box: shown by a program of its own, smaller than the screen, named for
# the client; it takes Return, and the client then ends with the crash's exit code.
start_client "$work/crash.log" crash || fail "no box after the client was sent SIGSEGV"
pid=$(cat "$work/pid")
box=$(cat "$work/box")
owner=$(xdotool getwindowpid "$box" 2>/dev/null || true)
[ -n "$owner" ] && [ "$owner" != "$pid" ] || fail "the crash box is not a program of its own"
eval "$(xdotool getwindowgeometry --shell "$box")"
[ "$WIDTH" -lt 1000 ] && [ "$HEIGHT" -lt 600 ] ||
    fail "the crash box is ${WIDTH}x$HEIGHT, not sized to its report"
grep -q "^Error: Access violation" "$work/crash.log" || fail "no crash report on stderr"
await_box_focus
xdotool key Return
wait_end "$pid" 15 || fail "Return did not close the crash box"
[ "$(cat "$work/rc")" = 3 ] || fail "the crashed client ended with $(cat "$work/rc"), not 3"

# 4. SIGTERM to a crashed client showing its report ends it and the box.
start_client "$work/crash_term.log" crash || fail "no crash box the second time"
term_ends_all "crash box"
echo "crash box: Return and SIGTERM both end it"
