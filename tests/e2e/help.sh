#!/usr/bin/env bash
# Every program answers --help and -h with its usage on standard output and exit code 0, with
# no display to be had (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset) and in a working
# folder of its own that must stay empty: nothing is opened, loaded or written first. An
# unknown argument is named on standard error.
#
#   help.sh <run folder>   (exit 0 pass, 1 fail)
set -uo pipefail
game=$(cd "${1:?usage: help.sh <run folder>}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvik_help.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
source "$(dirname "$0")/xdisplay.sh"
xd_ignore_dbus_leak "$work"
fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  | /' "$work/err" | tail -n 5 >&2
    failed=1
}
# Runs a program from the run folder with the given arguments in the empty folder $work/cwd;
# leaves its streams in $work/out and $work/err and its exit code in $rc.
run() {
    local program=$1
    shift
    rm -rf "$work/cwd" && mkdir "$work/cwd"
    (cd "$work/cwd" && timeout -k 5 20 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
        "$game/$program" "$@") >"$work/out" 2>"$work/err" </dev/null
    rc=$?
}

for program in zelvik Zelvik_Server zelvik_serverlist inp_visualizer kovra2_randomizer \
    zelvik_master zelvik_crashbox; do
    for flag in --help -h; do
        what="$program $flag"
        run "$program" "$flag"
        if [ "$rc" -ne 0 ]; then
            fail "$what ended with $rc"
        elif ! head -n 1 "$work/out" | grep -q "^Usage: $program"; then
            fail "$what printed no usage: $(head -c 200 "$work/out")"
        elif ! grep -q -- "-h, --help\|-h is short for --help" "$work/out"; then
            fail "$what does not list -h and --help"
        elif [ -s "$work/err" ]; then
            fail "$what wrote to standard error"
        elif [ -n "$(ls -A "$work/cwd")" ]; then
            fail "$what left files behind: $(ls -A "$work/cwd" | tr '\n' ' ')"
        fi
    done
done

# The switch a program's usage starts with; the game client reads switches case-blind.
run zelvik /C host --HELP
[ "$rc" -eq 0 ] && grep -q "^Usage: zelvik" "$work/out" || fail "zelvik /C host --HELP ended with $rc"
# A value is not a switch: "/c -h" connects to the host -h, so the client goes on to look for
# a display, finds none and says so.
run zelvik /c -h
[ "$rc" -eq 1 ] && [ ! -s "$work/out" ] || fail "zelvik /c -h took -h for a switch ($rc)"

# Unknown arguments are named. The client starts all the same (here: finds no display).
run zelvik /c host /bogus
if [ "$rc" -ne 1 ] || ! grep -q '^zelvik: Unknown parameter "/bogus"' "$work/err" ||
    ! grep -q '^zelvik: no display could be opened' "$work/err"; then
    fail "zelvik /bogus ended with $rc"
fi
for program in Zelvik_Server zelvik_serverlist inp_visualizer; do
    run "$program" some.inp
    if [ "$rc" -ne 2 ] || ! grep -q "^$program: unknown argument some.inp" "$work/err" ||
        ! grep -q "^Usage: $program" "$work/err"; then
        fail "$program some.inp ended with $rc"
    fi
done
run zelvik_master --bogus
[ "$rc" -eq 2 ] && grep -q "^zelvik_master: unknown option --bogus" "$work/err" ||
    fail "zelvik_master --bogus ended with $rc"
run kovra2_randomizer IJX
[ "$rc" -eq 2 ] && grep -q "^kovra2_randomizer: 'X' is not a piece letter (I Z S J L O T)" \
    "$work/err" || fail "kovra2_randomizer IJX ended with $rc"
exit "$failed"
