#!/bin/sh
# The memory the program holds while it waits: the main page loaded and then
# hidden (closed through the window manager), the overlay's web process ready,
# no analysis yet. Prints the proportional set size (PSS, MiB) of each process
# of the program's tree and their sum, on a private 1920x1080 Xvfb with
# openbox and a session bus (see tree_pss.sh for what PSS counts).
# Usage: bench/idle_pss.sh [path/to/quorvane] [seconds of idle before measuring]
#   PRESS=1   then open the overlay once (Alt+Shift+S), dismiss it (Escape),
#             idle again and measure again
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/quorvane}
idle=${2:-15}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

. "$here/x_session.sh"
. "$here/tree_pss.sh"
open_session 1920x1080 || exit 1

start_hidden "$program" || exit 1
sleep "$idle"

measure "idle, no analysis yet:"
if [ "${PRESS:-0}" = 1 ]; then
  # One opening of the overlay and its dismissal, then idle again.
  xdotool key --clearmodifiers alt+shift+s
  sleep 3
  xdotool key --clearmodifiers Escape
  sleep "$idle"
  echo
  measure "idle again after one opening of the overlay:"
fi
