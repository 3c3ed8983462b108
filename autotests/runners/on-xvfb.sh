#!/bin/sh
# Runs a command on an X server of its own. Xvfb picks a free display and writes its number to the
# descriptor it is given (-displayfd), so tests started at the same time never race for one.
#
#   on-xvfb.sh COMMAND [ARGUMENT...]
dir=$(mktemp -d) || exit 1
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$dir/display" 2>"$dir/log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$dir"' EXIT
if ! read -r display <"$dir/display"; then
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=:$display "$@"
