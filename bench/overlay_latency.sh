#!/bin/sh
# Median time from a press of the capture shortcut to the overlay window being
# mapped, on a private 1920x1080 Xvfb with openbox.
# Usage: bench/overlay_latency.sh [path/to/quorvane] [presses]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/quorvane}
presses=${2:-10}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

. "$here/x_session.sh"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  remove_work
}
trap cleanup EXIT INT TERM

cc -O2 -o "$work/probe" "$here/overlay_latency_probe.c" -lX11 -lXtst

start_x_session 1920x1080 || exit 1

"$program" >/dev/null 2>"$work/stderr" &
pids="$! $pids"
# Ready when the shortcut is registered and the main window is up.
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Quorvane"' && break
  sleep 0.1
done
sleep 2

"$work/probe" "$presses"
