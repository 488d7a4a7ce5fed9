#!/bin/bash
# How soon a stroke drawn on the overlay shows on the screen: on a private X
# session (Xvfb, openbox, a session bus) over a photo-like picture, the
# program's overlay is opened and a region circled with the pointer, one move
# of 24 px at a time; each move's time is until its segment is on the screen.
# Prints the median, 90th percentile and worst move, in each drawing mode.
#
# Usage: bench/overlay_stroke.sh [path/to/quorvane] [rounds]
#   RES=3840x2160   screen size (default 1920x1080)
#   STEPS=60        moves across the region (default 30: 720 by 480 px)
# Needs ImageMagick; installs it when missing (root).
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/quorvane}")
rounds=${2:-4}
res=${RES:-1920x1080}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }
command -v display >/dev/null || apt-get install -y imagemagick >/dev/null ||
  { echo "cannot install imagemagick" >&2; exit 1; }

. "$here/x_session.sh"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  remove_work
}
trap cleanup EXIT INT TERM

cc -O2 -o "$work/probe" "$here/overlay_stroke_probe.c" -lX11 -lXtst || exit 1

start_x_session "$res" || exit 1

cover_root photo "$res" || exit 1

QV_TRACE=1 "$program" >/dev/null 2>"$work/qv.err" &
pids="$! $pids"
for _ in $(seq 150); do grep -q 'trace .* page main loaded' "$work/qv.err" 2>/dev/null && break; sleep 0.1; done
sleep 5

echo "screen $res, photo-like picture, $rounds strokes of $((2 * (${STEPS:-30} + ${STEPS:-30} * 2 / 3))) moves per mode"
for mode in circle highlight; do
  flag=""
  [ "$mode" = highlight ] && flag=-h
  : > "$work/$mode.txt"
  for _ in $(seq "$rounds"); do
    "$work/probe" 300 300 "${STEPS:-30}" $flag >> "$work/$mode.txt"
    sleep 0.7
  done
  tr ' ' '\n' < "$work/$mode.txt" | awk 'NF && $1 >= 0' | sort -n |
    awk -v mode="$mode" -v all="$(tr ' ' '\n' < "$work/$mode.txt" | awk 'NF' | wc -l)" \
      '{a[NR] = $1} END {printf "%s: move to segment on screen median %.1f ms, p90 %.1f ms, worst %.1f ms; %d of %d moves not seen within 1 s\n", mode, a[int((NR + 1) / 2)], a[int(NR * 0.9)], a[NR], all - NR, all}'
done
