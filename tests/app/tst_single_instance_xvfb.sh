#!/bin/sh
# One instance per user, with the real program on the X display: a second
# start brings the running one's window to the front and exits 0, leaving
# one process; a lock left by an instance killed outright does not stop the
# next start; a start without XDG_RUNTIME_DIR finds one started with it.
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

# Inside the mount namespace made at the end: an instance started with the
# runtime folder a login session has (/run/user/<uid>, on an empty /run of
# the namespace's own), then a start without XDG_RUNTIME_DIR, which must
# find it and end.
if [ "${2:-}" = --without-runtime-variable ]; then
    mount -t tmpfs -o mode=755 tmpfs /run || fail "no empty /run in the namespace"
    folder=/run/user/$(id -u)
    mkdir -p /run/user && mkdir -m 700 "$folder" || fail "could not make $folder"
    XDG_RUNTIME_DIR=$folder "$app" &
    first=$!
    pids=$first
    main_window $first >/dev/null || fail "the instance started with XDG_RUNTIME_DIR showed no window"
    # Bounded: one that took itself for the only instance would run on.
    env -u XDG_RUNTIME_DIR timeout 20 "$app"
    status=$?
    [ $status -eq 0 ] || fail "a start without XDG_RUNTIME_DIR ended with $status instead of handing over"
    kill -0 $first 2>/dev/null || fail "the instance started with XDG_RUNTIME_DIR is gone"
    exit 0
fi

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

# Two starts, one without XDG_RUNTIME_DIR: one instance. In a mount namespace
# of its own, so that no folder of this machine's is touched; that takes root.
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private /bin/sh "$0" "$app" --without-runtime-variable \
        || fail "with and without XDG_RUNTIME_DIR, two instances"
else
    echo "not root: a start without XDG_RUNTIME_DIR is not tried"
fi
echo "one instance at a time"
