#!/usr/bin/env bash
# Copies of the built program started from one program folder, on a real X server (Xvfb):
#   (a) two started at once: one window, the other copy ends at once with status 0;
#   (b) a later start while a copy runs behind another window: it ends with status 0 and the
#       running copy's window comes to the front;
#   (c) a copy in another folder runs beside it;
#   (d) after the running copy is killed, the next start in its folder opens its window;
#   and no copy writes anything outside its program folder.
# usage: single_copy_test.sh INSTALLER PACKTOOL SHOT_FOLDER [LAUNCHER]
#   LAUNCHER, when given, starts a Windows program (the Windows build's wine-run): INSTALLER is
#   then Installer.exe, started through it.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    installer=$(realpath "$1") packtool=$(realpath "$2") launcher=${4:+$(realpath "$4")}
    mkdir -p "$3"
    exec timeout 240 xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
        bash "$0" --inside "$installer" "$packtool" "$(realpath "$3")" "$launcher"
fi
installer=$2 packtool=$3 shots=$4 launcher=$5
program=Installer
[ -n "$launcher" ] && program=Installer.exe
work=$(mktemp -d "$shots/run.XXXXXX")
started=()
finish() {
    for pid in "${started[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
unset QT_QPA_PLATFORM
caption='^软件在线安装$'
case=setup
. "$(dirname "${BASH_SOURCE[0]}")/../screen_checks.sh"

# A program folder whose services refuse at once, so the window opens with an empty list.
make_folder() {
    mkdir -p "$1"
    cp "$installer" "$1/$program"
    local base=http://127.0.0.1:9/
    "$packtool" write --pid sample --launcher setup.sh --banner "${base}banner" --ad "${base}ad" \
        --notice "${base}notice" --versions "${base}versions" -o "$1/pack.db" >/dev/null
}
# start FOLDER: starts a copy from elsewhere; its process id in $pid.
start() {
    if [ -n "$launcher" ]; then
        (cd "$1" && exec "$launcher" "$program") >>"$work/output.txt" 2>&1 &
    else
        (cd / && exec "$1/$program") >>"$work/output.txt" 2>&1 &
    fi
    pid=$!
    started+=("$pid")
}
windows_of() { xdotool search --onlyvisible --pid "$1" --name "$caption" 2>/dev/null || true; }
# wait_window_of PID: the copy's one window within 40 s; prints its id.
wait_window_of() {
    for _ in $(seq 200); do
        local id
        id=$(windows_of "$1" | head -n1)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
# ended_within SECONDS PID: true once the process has ended; its status in $status.
ended_within() {
    for _ in $(seq $(($1 * 10))); do
        if ! kill -0 "$2" 2>/dev/null; then
            status=0
            wait "$2" || status=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}

one=$work/one two=$work/two
make_folder "$one"
make_folder "$two"
stamp=$work/stamp
touch "$stamp"

case=at-once
start "$one"; first=$pid
start "$one"; second=$pid
for _ in $(seq 300); do
    kill -0 "$first" 2>/dev/null && kill -0 "$second" 2>/dev/null || break
    sleep 0.1
done
if ! kill -0 "$first" 2>/dev/null; then ended=$first running=$second; else ended=$second running=$first; fi
ended_within 1 "$ended" || fail "both copies still run 30 s after they started"
[ "$status" = 0 ] || fail "the copy that gave way ended with status $status"
window=$(wait_window_of "$running") || fail "the copy that stayed shows no window"
sleep 1
count=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | wc -l)
[ "$count" = 1 ] || fail "$count windows, expected one"
import -window root "$shots/$case.png"
echo "ok ($case): one window, the other copy ended with status 0"

case=to-front
xmessage -name cover -geometry 1280x800+0+0 "covers the window" &
cover_pid=$!
started+=("$cover_pid")
cover=$(wait_window '^cover$') || fail "the covering window did not appear"
xdotool windowraise "$cover"
# on_top A B: window A lies above window B (the server lists the root's children top first).
on_top() {
    local order
    order=$(xwininfo -root -children | grep -oE "^ +0x[0-9a-f]+" | tr -d ' ')
    local a b
    a=$(grep -nx "$(printf '0x%x' "$1")" <<<"$order" | cut -d: -f1)
    b=$(grep -nx "$(printf '0x%x' "$2")" <<<"$order" | cut -d: -f1)
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}
sleep 0.3
on_top "$cover" "$window" || fail "the covering window is not above the installer's"
start "$one"
ended_within 20 "$pid" || fail "the later start still runs after 20 s"
[ "$status" = 0 ] || fail "the later start ended with status $status"
for _ in $(seq 50); do
    on_top "$window" "$cover" && break
    sleep 0.1
done
on_top "$window" "$cover" || fail "the running copy's window did not come to the front"
import -window root "$shots/$case.png"
kill "$cover_pid"
echo "ok ($case): the later start ended with status 0, the running window came to the front"

case=other-folder
start "$two"; other=$pid
wait_window_of "$other" >/dev/null || fail "the copy in another folder opened no window"
kill -0 "$running" 2>/dev/null || fail "the first copy ended"
echo "ok ($case): copies in two folders run side by side"

case=after-kill
kill -9 "$running"
ended_within 5 "$running" || fail "the killed copy still runs"
start "$one"; again=$pid
wait_window_of "$again" >/dev/null || fail "no window after the running copy was killed"
echo "ok ($case): the next start after a kill opened its window"

case=files
# download/ comes with the opening load, which may still wait for its services.
for folder in "$one" "$two"; do
    for name in $(ls -A "$folder"); do
        case $name in "$program" | pack.db | download) ;; *) fail "$folder holds $name" ;; esac
    done
done
temporary=${TMPDIR:-/tmp}
written=$(find "$temporary" -maxdepth 1 -newer "$stamp" -name 'Installer*' 2>/dev/null || true)
[ -z "$written" ] || fail "written in $temporary: $written"
echo "ok ($case): nothing written outside the program folders"
