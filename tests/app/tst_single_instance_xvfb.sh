#!/bin/sh
# One instance per user session, with the real program on the X display:
# a second start brings the running one's window to the front and exits 0,
# leaving one process; a lock left by an instance killed outright does not
# stop the next start.
set -u
app=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing"; exit 77; }
dir=$(mktemp -d)
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
pids=
trap 'for p in $pids; do kill $p 2>/dev/null; done; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The main window of process $1, waiting for it to appear.
main_window() {
    i=0
    while [ $i -lt 100 ]; do
        w=$(xdotool search --pid "$1" --name '^Tu IP pública es:$' 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# A second start, bounded so that a hang fails rather than stalls the suite.
second_start() {
    before=$(date +%s%N)
    timeout 20 "$app"
    status=$?
    echo "second start ended with $status after $(( ($(date +%s%N) - before) / 1000000 )) ms"
    [ $status -eq 0 ] || fail "the second start did not exit 0"
}

"$app" &
first=$!
pids=$first
win=$(main_window $first) || fail "the first instance's window did not appear"

# Cover it with another client's window, so that only the raise request can
# bring it back on top. With no window manager the root's children are the
# top-level windows, listed by xwininfo from the top of the stack down.
xmessage -geometry 1000x800+0+0 cubierta &
cover=$!
pids="$pids $cover"
i=0
while [ -z "$(xdotool search --classname '^xmessage$' 2>/dev/null)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
cover_win=$(xdotool search --classname '^xmessage$' | head -n 1)
topmost() {
    xwininfo -root -children | grep -o -E "$(printf '0x%x' "$win")|$(printf '0x%x' "$cover_win")" | head -n 1
}
[ "$(topmost)" = "$(printf '0x%x' "$cover_win")" ] || fail "could not cover the first instance's window"
second_start
kill -0 $first 2>/dev/null || fail "the first instance is gone"
i=0
while [ "$(topmost)" != "$(printf '0x%x' "$win")" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(topmost)" = "$(printf '0x%x' "$win")" ] || fail "the first instance's window did not come to the front"
kill $cover

# Killed outright: its lock file stays behind, naming a dead process.
kill -9 $first
wait $first 2>/dev/null
[ -e "$XDG_RUNTIME_DIR/com.quenvale.lunetra.lock" ] || fail "no lock file was left to test with"
"$app" &
third=$!
pids="$pids $third"
win=$(main_window $third) || fail "a lock left by a killed instance stopped a new start"
second_start
kill -0 $third 2>/dev/null || fail "the running instance is gone"

xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
# Through the server's keyboard, as a person types: a key sent to the window
# directly is a synthetic event, which the program takes only some of the time.
xdotool key --clearmodifiers ctrl+q
i=0
while kill -0 $third 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
wait $third
status=$?
[ $status -eq 0 ] || fail "the instance ended with $status"
echo "one instance at a time"
