#!/bin/sh
# Median time from a press of the capture shortcut to the overlay window being
# mapped, on a private 1920x1080 Xvfb with openbox.
# Usage: bench/overlay_latency.sh [path/to/quorvane] [presses]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/quorvane}
presses=${2:-10}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

cc -O2 -o "$work/probe" "$here/overlay_latency_probe.c" -lX11 -lXtst

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids="$!"
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export NO_AT_BRIDGE=1
mkdir -p "$HOME"

# A private session bus of our own, ended with the rest.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
export DBUS_SESSION_BUS_ADDRESS
pids="$(echo "$bus" | sed -n 2p) $pids"

openbox >/dev/null 2>&1 &
pids="$! $pids"
sleep 1

"$program" >/dev/null 2>"$work/stderr" &
pids="$! $pids"
# Ready when the shortcut is registered and the main window is up.
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Quorvane"' && break
  sleep 0.1
done
sleep 2

"$work/probe" "$presses"
