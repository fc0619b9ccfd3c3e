#!/usr/bin/env bash
# Network play end to end on a real X display: a master list, a dedicated server on a moved game
# port, and game clients that join it from the command line, driven by synthetic keys.
#   pair:  two clients are driven through the menu into one game and drop pieces. Each client's
#          own screenshot (F5) must show the other player's field with blocks in it, the same
#          blocks that player sees on its own field. Then the server is killed (SIGKILL): each
#          client says "Connection to the server lost" on the screen and in its log, dims the
#          other's column under "Disconnected", and plays its own game on to its end.
#   crowd: five, six, eight and nine clients join one after another; every screen shows every
#          player's column (its name), nine show "+1 player not shown"; eight play a game in
#          which every screen shows every player's field with pieces.
#
#   network_play.sh <run folder> <e2e_cells> [pair|crowd]
#   (exit 0 pass, 1 fail, 77 skipped: no Xvfb/xdotool)
# ZELVIK_E2E_KEEP=1 keeps the work folder (logs, screenshots) and prints its path.
set -euo pipefail
here=$(cd "${BASH_SOURCE[0]%/*}" && pwd)
# shellcheck source=tests/e2e/xdisplay.sh
. "$here/xdisplay.sh"
xd_require Xvfb xdotool

game=$(cd "${1:?usage: network_play.sh <run folder> <e2e_cells>}" && pwd)
cells=${2:?usage: network_play.sh <run folder> <e2e_cells>}
part=${3:-pair}
xd_work "$game" zelvik_e2e "*.log" "*/*.log"
work=$XD_WORK
started=$SECONDS

# Players joined on the server at 127.0.0.1:$1, from its info reply ("" when it does not answer).
server_players() {
    local reply
    reply=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && printf '\\x10' >&3 &&
                                head -c 521 <&3 | od -An -v -tu1" 2>/dev/null) || return 0
    # shellcheck disable=SC2086 # one argument per byte
    set -- $reply
    [ "$#" -eq 521 ] && [ "$1" -eq 17 ] || return 0
    shift 513
    echo $(($1 + 256 * $2))
}

wait_players() {
    local port=$1 want=$2 i
    for ((i = 0; i < 150; ++i)); do
        [ "$(server_players "$port")" = "$want" ] && return 0
        sleep 0.1
    done
    fail "the server at port $port never had $want players (has '$(server_players "$port")')"
}

# F5 in the client writes zelvik_<date>_<time>.png into its folder: exactly what it drew.
screenshot() { xd_screenshot "$2" "$3" "$1" || fail "no screenshot from window $1"; }

xd_start_display "$work"
export SDL_AUDIODRIVER=dummy

# The master list, on a port the system picks.
master_dir=$(xd_run_folder master)
xd_spawn "$work/master.log" "$game/zelvik_master" --address 127.0.0.1 --port 0 \
    --state "$master_dir/list.txt"
for ((i = 0; i < 50; ++i)); do
    master_port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/master.log")
    [ -n "$master_port" ] && break
    sleep 0.1
done
[ -n "${master_port:-}" ] || fail "zelvik_master did not start"
export ZELVIK_MASTER="127.0.0.1:$master_port"

# The dedicated server, headless, on a free game port that only ZELVIK_GAME_PORT names.
server_dir=$(xd_run_folder server)
cat >"$server_dir/Zelvik_Server.ini" <<INI
Name = e2e $$
Public = 1
Mode1 = PEXA Master
RotationSystem = Dalmor WEXO
Randomizer = PEXA
INI
server_pid=""
for attempt in 1 2 3 4 5; do
    game_port=$((20000 + (RANDOM * 7 + attempt * 131) % 40000))
    # A port that answers already belongs to someone else.
    (exec 3<>"/dev/tcp/127.0.0.1/$game_port") 2>/dev/null && continue
    xd_spawn "$work/server.log" env -C "$server_dir" ZELVIK_GAME_PORT="$game_port" \
        SDL_VIDEODRIVER=dummy "$game/Zelvik_Server"
    server_pid=$XD_PID
    for ((i = 0; i < 100; ++i)); do
        [ "$(server_players "$game_port")" = 0 ] && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ "$(server_players "$game_port")" = 0 ] && break
    server_pid=""
done
[ -n "$server_pid" ] || fail "Zelvik_Server did not start"
xd_log "server on port $game_port, master on $master_port"
export ZELVIK_GAME_PORT=$game_port

# Clients, each with a name preset so no name box waits, joining with a bare address.
start_client() {
    local name=$1 dir
    dir=$(xd_run_folder "$name")
    printf 'PlayerName=%s\nWindowed=1\nScreenWidth=640\nScreenHeight=480\n' "$name" \
        >"$dir/zelvik.ini"
    xd_spawn "$work/$name.log" env -C "$dir" SDL_VIDEODRIVER=x11 "$game/zelvik" /c 127.0.0.1
    client_dir=$dir
    client_pid=$XD_PID
}

# A field read off a screenshot, a line per row: '#' block, 'w' white (text), '.' empty.
# field_at PNG X Y W H
field_at() { "$cells" "$1" "$2" "$3" "$4" "$5" 10 20; }
blocks() { echo "$1" | tr -cd '#' | wc -c; }

# The layout for N players at 640 x 480 (two pixels a design unit), one line per player:
# its field's x y w h, then the top-left of its name.
layout() {
    awk -F'"' '
        function px(v) { return int(v * 2 + 0.5) }
        function attr(name,   i) { for (i = 1; i < NF; ++i) if ($i ~ (" " name "=$")) return $(i + 1); return "" }
        /<field / { split(attr("position"), p, ","); split(attr("size"), z, ",")
                    f = px(p[1]) " " px(p[2]) " " px(z[1]) " " px(z[2]) }
        /content="%name%"/ { split(attr("position"), p, ","); n = px(p[1]) " " px(p[2]) }
        /<\/player>/ { print f, n }' "$game/skins/versus/Pexa_$1.xml"
}

# The crowd: clients P1 ... P9 join one after another.
crowd() {
    local names=() pids=() wids=() dirs=() n k j
    # Whether a name (white text) stands at x y on a screenshot.
    name_at() { [ "$("$cells" "$1" "$(($2 - 2))" "$3" 36 14 1 1)" = w ]; }
    # join_to N: start clients until N have joined.
    join_to() {
        local want=$1
        while [ ${#names[@]} -lt "$want" ]; do
            k=$((${#names[@]} + 1))
            start_client "P$k"
            names+=("P$k") pids+=("$client_pid") dirs+=("$client_dir")
            wids+=("$(xd_wait_window "$client_pid" 40 "^Zelvik$")") || fail "P$k's client has no window"
        done
        wait_players "$game_port" "$want"
        sleep 1
    }
    # check_names N SHOTNAME: every screen shows the name of every player the layout for N
    # holds, in its column.
    check_names() {
        local players=$1 tag=$2 shown=$1 x y
        [ "$shown" -le 8 ] || shown=8
        mapfile -t columns < <(layout "$shown")
        [ "${#columns[@]}" -eq "$shown" ] || fail "Pexa_$shown.xml has ${#columns[@]} players"
        for ((k = 0; k < players; ++k)); do
            screenshot "${wids[k]}" "${dirs[k]}" "$work/${tag}_P$((k + 1)).png"
            for ((j = 0; j < shown; ++j)); do
                read -r _ _ _ _ x y <<<"${columns[j]}"
                name_at "$work/${tag}_P$((k + 1)).png" "$x" "$y" ||
                    fail "$players players: P$((k + 1))'s screen shows no name in column $((j + 1))"
            done
        done
        xd_log "$players players: every screen shows $shown names"
    }
    # The count of players not shown, in the bottom right corner.
    count_at() { [ "$("$cells" "$1" 440 458 196 20 1 1)" = w ]; }
    join_to 5
    check_names 5 five
    join_to 6
    check_names 6 six
    join_to 8
    check_names 8 eight
    count_at "$work/eight_P1.png" && fail "eight players: a count of players not shown"
    join_to 9
    check_names 9 nine
    for ((k = 0; k < 9; ++k)); do
        count_at "$work/nine_P$((k + 1)).png" || fail "nine players: P$((k + 1)) shows no count"
    done
    # The ninth leaves; the eight play: each gets ready (M chooses the server's rotation
    # system), which P1's screen shows as "Ready" at the top of that player's field (P2's for
    # P1: a screen lists its own player first, then the others as they joined); the last one
    # ready starts the game ("Ready", then "Go" and pieces in every field).
    kill "${pids[8]}"
    wait_players "$game_port" 8
    mapfile -t columns < <(layout 8)
    local attempt i fx fy fw fh seen column
    for ((k = 0; k < 8; ++k)); do
        if [ "$k" -eq 0 ]; then seen=1 column=1; else seen=0 column=$k; fi
        read -r fx fy fw fh _ _ <<<"${columns[column]}"
        for ((attempt = 0; attempt < 5; ++attempt)); do
            xd_tap "${wids[k]}" m 0.3
            for ((i = 0; i < 10; ++i)); do
                screenshot "${wids[seen]}" "${dirs[seen]}" "$work/ready.png"
                field_at "$work/ready.png" "$fx" "$fy" "$fw" "$fh" | grep -q '[w#]' && break 2
                sleep 0.3
            done
        done
        [ "$attempt" -lt 5 ] || fail "P$((k + 1)) never got ready"
    done
    xd_log "eight ready"
    # Every falling piece is relayed: each screen shows a piece in every field.
    sleep 3
    local missing
    for ((i = 0; i < 10; ++i)); do
        missing=""
        for ((k = 0; k < 8; ++k)); do
            screenshot "${wids[k]}" "${dirs[k]}" "$work/game_P$((k + 1)).png"
            for ((j = 0; j < 8; ++j)); do
                read -r fx fy fw fh _ _ <<<"${columns[j]}"
                [ "$(blocks "$(field_at "$work/game_P$((k + 1)).png" "$fx" "$fy" "$fw" "$fh")")" -ge 3 ] ||
                    missing+=" P$((k + 1)):$((j + 1))"
            done
        done
        [ -z "$missing" ] && break
        sleep 0.5
    done
    [ -z "$missing" ] || fail "eight players: fields without a piece (screen:column):$missing"
    xd_log "eight players: every screen shows every field with its piece"
}

if [ "$part" = crowd ]; then
    crowd
    xd_log "passed in $((SECONDS - started)) s"
    exit 0
fi

# Two players: columns of 160 design units, fields of 80 x 160 units 75 units from the top; at
# 640 x 480 the local player's field is at (80, 150), the opponent's at (400, 150), 160 x 320.
own_x=80 other_x=400 field_y=150 field_w=160 field_h=320

start_client Ann
ann_dir=$client_dir ann_pid=$client_pid
start_client Bob
bob_dir=$client_dir bob_pid=$client_pid
ann=$(xd_wait_window "$ann_pid" 40 "^Zelvik$") || fail "Ann's client has no window"
bob=$(xd_wait_window "$bob_pid" 40 "^Zelvik$") || fail "Bob's client has no window"
wait_players "$game_port" 2
xd_log "both joined"

field() { field_at "$1" "$2" "$field_y" "$field_w" "$field_h"; }
ready_shown() { field "$1" "$2" | head -n 2 | grep -q w; } # "Ready" at the field's top
piece_shown() { field "$1" "$2" | grep -q '#'; }

# The menu offers the server's rotation system; choosing it (rotate key M, acting when let go)
# makes a player ready, and the last one ready starts the game for both. A key that a busy
# client missed is pressed again: until then the menu is still there to take it.
# until_shown CHECK X KEY_WINDOW SHOT_WINDOW SHOT_DIR: M in one window until CHECK holds for the
# field at X on the other's screenshot.
until_shown() {
    local check=$1 x=$2 wid=$3 shot=$4 dir=$5 attempt i
    for ((attempt = 0; attempt < 5; ++attempt)); do
        xd_tap "$wid" m 0.3
        for ((i = 0; i < 10; ++i)); do
            screenshot "$shot" "$dir" "$work/menu.png"
            "$check" "$work/menu.png" "$x" && { xd_log "$check after $attempt/$i"; return 0; }
            sleep 0.3
        done
    done
    return 1
}
# Ann waits with "Ready" at the top of her field, on both screens; with Bob ready too the first
# pieces fall.
until_shown ready_shown "$own_x" "$ann" "$ann" "$ann_dir" || fail "Ann never got ready"
screenshot "$bob" "$bob_dir" "$work/bob_waits.png"
ready_shown "$work/bob_waits.png" "$other_x" || fail "Bob's screen does not show Ann ready"
until_shown piece_shown "$own_x" "$bob" "$bob" "$bob_dir" || fail "the game did not start"
xd_log "game started"

# Pieces: shift some (Z left, C right), drop (S) and lock at once (X). The two play differently,
# so each field is told apart from the other.
ann_moves=("z z z" "c c c" "" "z")
bob_moves=("c c c" "" "z z z" "c c")
for round in 0 1 2 3; do
    # shellcheck disable=SC2086
    xd_keys "$ann" 0.09 ${ann_moves[round]} s x
    # shellcheck disable=SC2086
    xd_keys "$bob" 0.09 ${bob_moves[round]} s x
    sleep 0.6
done
for pid in "$ann_pid" "$bob_pid" "$server_pid"; do
    kill -0 "$pid" 2>/dev/null || fail "process $pid ended during the game"
done
sleep 1

screenshot "$ann" "$ann_dir" "$work/ann.png"
screenshot "$bob" "$bob_dir" "$work/bob.png"
ann_own=$(field "$work/ann.png" "$own_x")
ann_other=$(field "$work/ann.png" "$other_x")
bob_own=$(field "$work/bob.png" "$own_x")
bob_other=$(field "$work/bob.png" "$other_x")
xd_log "Ann's screen (Ann | Bob), then Bob's (Bob | Ann):"
paste -d' ' <(echo "$ann_own") <(echo "$ann_other") <(echo "$bob_own") <(echo "$bob_other") >&2

for grid in ann_other bob_other ann_own bob_own; do
    [ "$(blocks "${!grid}")" -ge 8 ] || fail "$grid: too few blocks"
done
# The settled stack (the bottom six rows) of each player is the same on both screens, and the
# two players' stacks differ: each screen shows the other player, not itself twice.
bottom() { echo "$1" | tail -n 6; }
[ "$(bottom "$ann_own")" = "$(bottom "$bob_other")" ] || fail "Bob's screen shows another stack for Ann"
[ "$(bottom "$bob_own")" = "$(bottom "$ann_other")" ] || fail "Ann's screen shows another stack for Bob"
[ "$(bottom "$ann_own")" != "$(bottom "$bob_own")" ] || fail "Ann and Bob built the same stack"


# The server dies. Each client says so at the top of its screen and in its log, dims the other's
# column under "Disconnected" (the last frames, no longer in colour), and plays its own game on
# to its end, then shows the menu again.
kill -9 "$server_pid"
lost="Connection to the server lost"
for name in Ann Bob; do
    for ((i = 0; i < 100; ++i)); do
        grep -q "$lost" "$work/$name.log" && break
        sleep 0.1
    done
    [ "$(grep -c "$lost" "$work/$name.log")" = 1 ] || fail "$name's log does not say: $lost"
done
# The message's row, in eight cells across the middle of the screen's top: white in most.
message_shown() { [ "$("$cells" "$1" 200 8 240 18 8 1 | tr -cd w | wc -c)" -ge 6 ]; }
message_shown "$work/ann.png" && fail "a message across the top before the server died"
for name in ann bob; do
    wid=${!name} dir_var=${name}_dir
    screenshot "$wid" "${!dir_var}" "$work/${name}_lost.png"
    message_shown "$work/${name}_lost.png" || fail "$name's screen does not say: $lost"
    own=$(field "$work/${name}_lost.png" "$own_x")
    other=$(field "$work/${name}_lost.png" "$other_x")
    xd_log "$name's screen after the server died (own | other):"
    paste -d' ' <(echo "$own") <(echo "$other") >&2
    [ "$(blocks "$own")" -ge 8 ] || fail "$name's own field is gone"
    [ "$(blocks "$other")" -eq 0 ] || fail "$name's screen shows the other column undimmed"
    echo "$other" | sed -n '9,11p' | grep -q w || fail "$name's screen: no \"Disconnected\""
done
# Pieces dropped where they fall top the stack out; the game's end saves its replay.
for name in ann bob; do
    wid=${!name} dir_var=${name}_dir
    for ((i = 0; i < 60; ++i)); do
        compgen -G "${!dir_var}/replays/*.er" >/dev/null && break
        xd_keys "$wid" 0.06 s x
    done
    compgen -G "${!dir_var}/replays/*.er" >/dev/null || fail "$name's game did not end"
done
for pid in "$ann_pid" "$bob_pid"; do
    kill -0 "$pid" 2>/dev/null || fail "a client ended after the server died"
done
sleep 3
for name in ann bob; do
    wid=${!name} dir_var=${name}_dir
    screenshot "$wid" "${!dir_var}" "$work/${name}_menu.png"
    message_shown "$work/${name}_menu.png" || fail "$name's screen no longer says: $lost"
    # The menu over the emptied field: its text, no blocks.
    own=$(field "$work/${name}_menu.png" "$own_x")
    [ "$(blocks "$own")" -eq 0 ] && echo "$own" | grep -q w || fail "$name's menu is not back"
done
# The menu still plays: choosing starts a game of one's own.
until_shown piece_shown "$own_x" "$ann" "$ann" "$ann_dir" || fail "Ann's menu starts no game"

xd_log "passed in $((SECONDS - started)) s"
