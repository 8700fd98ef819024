#!/bin/sh
# Starts the real program on the X display, finds its main window by its
# title and ends it with Ctrl+Q: the process must end with exit code 0.
set -u
app=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing"; exit 77; }
config=$(mktemp -d)
# A runtime folder of its own: an instance another test left running must
# not take this start for a second one.
mkdir -m 700 "$config/run"
XDG_CONFIG_HOME=$config XDG_RUNTIME_DIR=$config/run "$app" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$config"' EXIT
win=
i=0
while [ $i -lt 100 ] && [ -z "$win" ]; do
    win=$(xdotool search --pid $pid --name '^Tu IP pública es:$' 2>/dev/null | head -n 1)
    [ -n "$win" ] || sleep 0.1
    i=$((i + 1))
done
[ -n "$win" ] || { echo "main window not found"; exit 1; }
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
# Through the server's keyboard, as a person types: a key sent to the window
# directly is a synthetic event, which the program takes only some of the time.
xdotool key --clearmodifiers ctrl+q
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 $pid 2>/dev/null; then echo "still running after Ctrl+Q"; exit 1; fi
wait $pid
status=$?
echo "exit code $status"
[ $status -eq 0 ]
