#!/usr/bin/env bash
# The real programs, headless, with their settings file as a named pipe and as a link to
# /dev/zero: each names the file and the reason on stderr, goes on as it does without settings
# (the client to its joystick count, the server to listening on its port, the browser keeps
# running), and leaves the odd file as it was; the client keeps a read-only zelvik.ini, and names
# music files that are a pipe, a link to a device or a folder as it names such sounds. Settings
# files of about 1 MB full of keys the programs do not know come back byte for byte and are read
# at the next start; one whose save would pass the 1 MB the programs read is left as it was, and
# they say so. Temporary files of killed saves go at start, one a live save holds stays. Each
# run has a deadline.
#
#   odd_settings_files.sh <run folder>   (exit 0 pass, 1 fail)
# ZELVIK_E2E_KEEP=1 keeps the work folder (logs) and prints its path.
set -euo pipefail
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)
# shellcheck source=tests/e2e/xdisplay.sh
. "$here/xdisplay.sh"

game=$(cd "${1:?usage: odd_settings_files.sh <run folder>}" && pwd)
xd_work "$game" zelvik_odd "*/run.log"
work=$XD_WORK

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Nothing to register at or list from: port 1 on loopback refuses at once.
export ZELVIK_MASTER=127.0.0.1:1 ZELVIK_GAME_ADDRESS=127.0.0.1

# Waits up to 30 s for a fixed text in the log while the program runs.
wait_for() {
    local log=$1 text=$2 pid=$3 i
    for ((i = 0; i < 300; ++i)); do
        grep -qF -- "$text" "$log" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -qF -- "$text" "$log" || fail "$log: no '$text' (still running: $(kill -0 "$pid" 2>/dev/null && echo yes || echo no))"
}

stop() {
    local pid=$1 i
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; ++i)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# check PROGRAM SETTINGS KIND: start PROGRAM with SETTINGS as KIND (fifo or zero), then what it
# said, that it goes on, and that the file is still what it was.
check() {
    local program=$1 settings=$2 kind=$3 dir pid port="" attempt
    for attempt in 1 2 3; do
        dir=$(xd_run_folder "$program-$kind-$attempt")
        case $kind in
        fifo) mkfifo "$dir/$settings" ;;
        zero) ln -s /dev/zero "$dir/$settings" ;;
        esac
        if [ "$program" = Zelvik_Server ]; then
            port=$((20000 + (RANDOM * 7 + attempt * 131) % 40000))
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
        fi
        xd_spawn "$dir/run.log" env -C "$dir" ZELVIK_GAME_PORT="${port:-2031}" "$game/$program"
        pid=$XD_PID
        wait_for "$dir/run.log" "Could not read $settings: not a regular file" "$pid"
        # Going on as without settings.
        case $program in
        zelvik) wait_for "$dir/run.log" "Joystick(s) found" "$pid" ;;
        Zelvik_Server)
            local i
            for ((i = 0; i < 100; ++i)); do
                (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            if grep -qF "Could not start server" "$dir/run.log"; then
                stop "$pid"
                continue # the port was taken meanwhile
            fi
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null ||
                fail "$program with $settings as $kind does not listen on $port"
            ;;
        esac
        sleep 1
        kill -0 "$pid" 2>/dev/null || fail "$program with $settings as $kind ended"
        stop "$pid"
        case $kind in
        fifo) [ -p "$dir/$settings" ] || fail "$program replaced the pipe $settings" ;;
        zero) [ "$(readlink "$dir/$settings")" = /dev/zero ] ||
            fail "$program replaced the link $settings" ;;
        esac
        echo "ok: $program with $settings as $kind"
        return 0
    done
    fail "$program: no free port in three tries"
}

# A read-only zelvik.ini (kept even for root, who passes permission checks): the client runs
# with it and, told to end, says it could not save it and leaves it byte for byte.
dir=$(xd_run_folder readonly)
printf '\xEF\xBB\xBFPlayerName = Keeper\r\nSkin = Pexa.xml\r\n; mine\r\n' >"$dir/zelvik.ini"
chmod 0444 "$dir/zelvik.ini"
cp -p "$dir/zelvik.ini" "$work/readonly.ini"
xd_spawn "$dir/run.log" env -C "$dir" "$game/zelvik"
pid=$XD_PID
wait_for "$dir/run.log" "Joystick(s) found" "$pid"
sleep 1
stop "$pid"
grep -qF "Could not save zelvik.ini: Permission denied" "$dir/run.log" ||
    fail "the client did not say it could not save the read-only zelvik.ini"
cmp -s "$dir/zelvik.ini" "$work/readonly.ini" || fail "the read-only zelvik.ini was changed"
[ "$(stat -c %a "$dir/zelvik.ini")" = 444 ] || fail "the read-only zelvik.ini changed its mode"
echo "ok: zelvik with a read-only zelvik.ini"

# Music that is no regular file: named with the reason, as a sound is, and the client goes on.
dir=$(xd_run_folder music)
printf 'PlayerName = Listener\r\n' >"$dir/zelvik.ini"
rm "$dir/bgm" && mkdir "$dir/bgm"
mkfifo "$dir/bgm/bgm_01.ogg"
ln -s /dev/zero "$dir/bgm/bgm_02.ogg"
mkdir "$dir/bgm/bgm_03.ogg"
cp "$game/bgm/bgm_04.ogg" "$dir/bgm/"
xd_spawn "$dir/run.log" env -C "$dir" "$game/zelvik"
pid=$XD_PID
wait_for "$dir/run.log" "Joystick(s) found" "$pid"
for n in 01 02 03; do
    wait_for "$dir/run.log" "Could not load bgm/bgm_$n.ogg: not a regular file" "$pid"
done
grep -qF "bgm_04" "$dir/run.log" && fail "the client refused the regular bgm_04.ogg"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the client ended after refusing the music"
stop "$pid"
[ -p "$dir/bgm/bgm_01.ogg" ] || fail "the client replaced the music pipe"
echo "ok: zelvik names music files that are no regular file"

for kind in fifo zero; do
    check zelvik zelvik.ini "$kind"
    check zelvik_serverlist zelvik.ini "$kind"
    check Zelvik_Server Zelvik_Server.ini "$kind"
done

# pad FILE SIZE: appends lines the programs do not know ("K<n>=1", no blanks) up to SIZE bytes.
pad() {
    local file=$1 size=$2
    python3 - "$file" "$size" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
n, lines, total = 0, [], len(data)
while total < size - 20:
    lines.append(b"K%d=1\r\n" % n)
    total += len(lines[-1])
    n += 1
tail = size - total
lines.append(b"K" + b"0" * (tail - 5) + b"=1\r\n")
open(path, "wb").write(data + b"".join(lines))
PY
    [ "$(stat -c %s "$file")" = "$size" ] || fail "could not pad $file to $size bytes"
}

# run_once PROGRAM DIR LOG: starts PROGRAM in DIR until it is up, then ends it as a user would.
# A port another test took meanwhile is tried again with another.
run_once() {
    local program=$1 dir=$2 log=$3 port pid attempt
    for attempt in 1 2 3; do
        port=$((20000 + (RANDOM * 7 + attempt * 131) % 40000))
        xd_spawn "$log" env -C "$dir" ZELVIK_GAME_PORT="$port" "$game/$program"
        pid=$XD_PID
        case $program in
        zelvik) wait_for "$log" "Joystick(s) found" "$pid" ;;
        Zelvik_Server)
            local i
            for ((i = 0; i < 300; ++i)); do
                (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            if ! kill -0 "$pid" 2>/dev/null; then
                [ "$attempt" -lt 3 ] && grep -qF "Address already in use" "$log" && continue
                fail "$program in $dir ended: $(tail -n 3 "$log")"
            fi
            ;;
        esac
        sleep 1
        stop "$pid"
        return 0
    done
}

# Just under the cap: the file as the client writes it, then unknown keys up to 1,048,550 bytes.
dir=$(xd_run_folder big-client)
printf 'PlayerName = Tester\r\n' >"$dir/zelvik.ini"
run_once zelvik "$dir" "$dir/first.log"
pad "$dir/zelvik.ini" 1048550
cp "$dir/zelvik.ini" "$work/big-client.ini"
for round in 1 2; do
    run_once zelvik "$dir" "$dir/round$round.log"
    grep -q "Could not" "$dir/round$round.log" && fail "zelvik, ~1 MB settings: $(grep "Could not" "$dir/round$round.log")"
    cmp -s "$dir/zelvik.ini" "$work/big-client.ini" || fail "zelvik changed its ~1 MB zelvik.ini (run $round)"
done
echo "ok: zelvik keeps and reads back a zelvik.ini of 1,048,550 bytes"

# The same for the server's file: the shipped one (LF line ends, which become CR LF) padded.
dir=$(xd_run_folder big-server)
cp "$game/Zelvik_Server.ini" "$dir/Zelvik_Server.ini"
run_once Zelvik_Server "$dir" "$dir/first.log"
pad "$dir/Zelvik_Server.ini" 1048550
cp "$dir/Zelvik_Server.ini" "$work/big-server.ini"
for round in 1 2; do
    run_once Zelvik_Server "$dir" "$dir/round$round.log"
    grep -q "Could not" "$dir/round$round.log" && fail "Zelvik_Server, ~1 MB settings: $(grep "Could not" "$dir/round$round.log")"
    cmp -s "$dir/Zelvik_Server.ini" "$work/big-server.ini" ||
        fail "Zelvik_Server changed its ~1 MB Zelvik_Server.ini (run $round)"
done
echo "ok: Zelvik_Server keeps and reads back a Zelvik_Server.ini of 1,048,550 bytes"

# A file under the cap that the save would take past it (the program's own keys are missing):
# not written, and the program says so at start and when it would save.
too_big="the settings would be larger than 1 MB, more than is read back"
dir=$(xd_run_folder over-client)
printf '\xEF\xBB\xBFPlayerName = Tester\r\n' >"$dir/zelvik.ini"
pad "$dir/zelvik.ini" 1048500
cp "$dir/zelvik.ini" "$work/over-client.ini"
run_once zelvik "$dir" "$dir/run.log"
grep -qF "zelvik.ini will not be saved: $too_big" "$dir/run.log" ||
    fail "the client did not say at start that zelvik.ini would not be saved"
grep -qF "Could not save zelvik.ini: $too_big" "$dir/run.log" ||
    fail "the client did not say why zelvik.ini was not saved"
cmp -s "$dir/zelvik.ini" "$work/over-client.ini" || fail "zelvik wrote a zelvik.ini past the cap"
echo "ok: zelvik does not write a zelvik.ini past 1 MB and says why"

dir=$(xd_run_folder over-server)
grep -v '^Public' "$game/Zelvik_Server.ini" >"$dir/Zelvik_Server.ini"
pad "$dir/Zelvik_Server.ini" 1048570
cp "$dir/Zelvik_Server.ini" "$work/over-server.ini"
run_once Zelvik_Server "$dir" "$dir/run.log"
grep -qF "Zelvik_Server.ini will not be saved: $too_big" "$dir/run.log" ||
    fail "the server did not say at start that Zelvik_Server.ini would not be saved"
grep -qF "Could not save Zelvik_Server.ini: $too_big" "$dir/run.log" ||
    fail "the server did not say why Zelvik_Server.ini was not saved"
cmp -s "$dir/Zelvik_Server.ini" "$work/over-server.ini" ||
    fail "Zelvik_Server wrote a Zelvik_Server.ini past the cap"
echo "ok: Zelvik_Server does not write a Zelvik_Server.ini past 1 MB and says why"

# Temporary files of saves killed before their rename go at start; one that a save is writing
# right now (held locked, here by flock(1)) stays, and so does a file that only looks alike.
if command -v flock >/dev/null 2>&1; then
    dir=$(xd_run_folder temps)
    printf 'PlayerName = Tester\r\n' >"$dir/zelvik.ini"
    for f in replays/PEXA_1765000000.er.tmp-a1B2c3 zelvik.ini.tmp-Q9w8E7 zelvik_20261212_101010.png.tmp-zzzzzz \
        replays/PEXA_1765000001.er.tmp-Live01 replays/notes.tmp-toolong1; do
        printf 'x' >"$dir/$f"
    done
    xd_spawn "$work/flock.log" flock "$dir/replays/PEXA_1765000001.er.tmp-Live01" sleep 60
    for ((i = 0; i < 50; ++i)); do
        flock -n "$dir/replays/PEXA_1765000001.er.tmp-Live01" true || break
        sleep 0.1
    done
    run_once zelvik "$dir" "$dir/run.log"
    for f in replays/PEXA_1765000000.er.tmp-a1B2c3 zelvik.ini.tmp-Q9w8E7 zelvik_20261212_101010.png.tmp-zzzzzz; do
        [ ! -e "$dir/$f" ] || fail "the client left the stale temporary file $f"
    done
    [ -e "$dir/replays/PEXA_1765000001.er.tmp-Live01" ] || fail "the client removed a temporary file in use"
    [ -e "$dir/replays/notes.tmp-toolong1" ] || fail "the client removed a file that is no temporary file"
    echo "ok: zelvik removes stale temporary files at start and keeps one in use"

    dir=$(xd_run_folder temps-server)
    cp "$game/Zelvik_Server.ini" "$dir/"
    printf 'x' >"$dir/Zelvik_Server.ini.tmp-AbCdEf"
    run_once Zelvik_Server "$dir" "$dir/run.log"
    [ ! -e "$dir/Zelvik_Server.ini.tmp-AbCdEf" ] || fail "the server left a stale temporary file"
    echo "ok: Zelvik_Server removes stale temporary files at start"
fi
