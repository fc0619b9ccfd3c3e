#!/usr/bin/env bash
# "/wa" on a real X display (openbox unless ZELVIK_E2E_WM=none): nothing is written before a
# codec is chosen in the "Video Compression" box. Cancelling the box or killing the client while
# it shows leaves an existing file of that name whole and makes no file where there was none;
# after a codec is chosen the capture replaces the old file and holds the frames.
#
#   capture_start.sh <run folder>   (exit 0 pass, 1 fail, 77 skipped: no Xvfb/xdotool/ffprobe)
# ZELVIK_E2E_KEEP=1 keeps the work folder (logs, screenshots of the box) and prints its path.
set -euo pipefail
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)
# shellcheck source=tests/e2e/xdisplay.sh
. "$here/xdisplay.sh"
xd_require Xvfb xdotool ffprobe

game=$(cd "${1:?usage: capture_start.sh <run folder>}" && pwd)
xd_work "$game" zelvik_capture "*.log"
work=$XD_WORK
run=$(xd_run_folder run)
printf 'PlayerName = Tester\r\nScreenWidth = 320\r\nScreenHeight = 240\r\n' >"$run/zelvik.ini"
head -c 100000 /dev/urandom >"$work/old.avi"

xd_start_display "$work"
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
xd_ignore_dbus_leak "$work"

# start_capture NAME CASE: the client capturing to NAME; waits for the codec box (its window id
# in BOX, the client's pid in PID) and takes a picture of the screen.
start_capture() {
    xd_spawn "$work/$2.log" env -C "$run" "$game/zelvik" /wa "$1"
    PID=$XD_PID
    BOX=$(xd_wait_window "$PID" 60 '^Video Compression$') || fail "$2: no codec box"
    sleep 0.5 # its first frames
    import -window root "$work/$2.png" 2>/dev/null || true
}

# Waits up to 15 s for process $1 to end.
await_end() {
    local i
    for ((i = 0; i < 150; ++i)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# Ends the client as a person closing it would (SIGTERM quits through the normal shutdown).
stop_client() {
    kill -TERM "$1" 2>/dev/null || true
    await_end "$1" || fail "the client did not end on SIGTERM"
}

# Nothing but the old file (no temporary, no empty file) under its name.
only_old() {
    cmp -s "$run/old.avi" "$work/old.avi" || fail "$1: old.avi was changed ($(stat -c %s "$run/old.avi") bytes)"
    local extra
    extra=$(find "$run" -maxdepth 1 -name '*.avi*' ! -name old.avi)
    [ -z "$extra" ] || fail "$1: files left behind: $extra"
}

# 1. Cancel: the old capture stays whole, the client goes on without capture.
cp "$work/old.avi" "$run/old.avi"
start_capture old.avi cancel
only_old "codec box shown"
xd_tap "$BOX" Escape
xd_wait_window "$PID" 20 '^Zelvik$' >/dev/null || fail "no game window after Cancel"
kill -0 "$PID" 2>/dev/null || fail "the client ended after Cancel"
stop_client "$PID"
only_old "Cancel"
echo "ok: Cancel keeps old.avi whole"

# 2. Killed while the box shows.
start_capture old.avi kill
kill -KILL "$PID"
await_end "$PID" || fail "SIGKILL did not end the client"
only_old "SIGKILL"
echo "ok: a kill before the codec is chosen keeps old.avi whole"

# 3. Cancel with no file there: none is made.
start_capture new.avi cancel-new
xd_tap "$BOX" Escape
xd_wait_window "$PID" 20 '^Zelvik$' >/dev/null || fail "no game window after Cancel"
stop_client "$PID"
[ ! -e "$run/new.avi" ] || fail "Cancel left new.avi ($(stat -c %s "$run/new.avi") bytes)"
echo "ok: Cancel makes no new.avi"

# 4. A codec chosen (Return takes the first, lossless FFV1): the capture replaces old.avi.
start_capture old.avi choose
xd_tap "$BOX" Return
game_window=$(xd_wait_window "$PID" 20 '^Zelvik$') || fail "no game window after a codec was chosen"
# Menus add no video frames: M (rotate, the menus' select) through Start and the first rule
# set of each menu starts a game.
sleep 0.5
xd_keys "$game_window" 0.15 m m m m
sleep 3
import -window root "$work/capturing.png" 2>/dev/null || true
stop_client "$PID"
facts=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 \
    "$run/old.avi" 2>&1) || fail "ffprobe cannot read the capture: $facts"
grep -qx codec_name=ffv1 <<<"$facts" || fail "capture: $facts"
grep -qx width=320 <<<"$facts" || fail "capture: $facts"
frames=$(sed -n 's/^nb_read_frames=//p' <<<"$facts")
[ "${frames:-0}" -gt 10 ] || fail "capture holds ${frames:-no} frames"
echo "ok: the chosen codec's capture replaced old.avi ($frames frames)"
