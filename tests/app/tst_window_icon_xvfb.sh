#!/bin/sh
# The real program on the X display: its main window, and the Preferences
# window it opens, carry the program's icon in _NET_WM_ICON, the property
# task bars and window switchers read (EWMH).
# Usage: tst_window_icon_xvfb.sh <lunetra-loopback>
set -u
app=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
for tool in xdotool xprop; do
    command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
config=$(mktemp -d)
# A runtime folder of its own: an instance another test left running must
# not take this start for a second one.
mkdir -m 700 "$config/run"
XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config/run "$app" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$config"' EXIT

# waits for a visible window of the program whose title matches; prints its id
wait_window() {
    i=0
    while [ $i -lt 100 ]; do
        win=$(xdotool search --onlyvisible --pid $pid --name "$1" 2>/dev/null | head -n 1)
        [ -n "$win" ] && { echo "$win"; return 0; }
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

status=0
check_icon() {
    sizes=$(xprop -id "$1" -notype _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
    echo "$2: $sizes"
    for size in 48 64 128; do
        case "$sizes" in
        *"Icon ($size x $size)"*) ;;
        *) echo "FAIL: $2 has no ${size}x$size icon"; status=1 ;;
        esac
    done
}

main=$(wait_window '^Tu IP pública es:$') || { echo "FAIL: main window not found"; exit 1; }
check_icon "$main" "main window"
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+comma
prefs=$(wait_window '^Preferencias$') || { echo "FAIL: Preferencias did not open"; exit 1; }
check_icon "$prefs" "Preferencias"
exit $status
