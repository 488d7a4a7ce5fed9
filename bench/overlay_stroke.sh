#!/bin/bash
# How soon a stroke drawn on the overlay shows on the screen: on a private X
# session (Xvfb, openbox, a session bus) over a photo-like picture, the
# program's overlay is opened and a region circled with the pointer, one move
# of 24 px at a time; each move's time is until its segment is on the screen.
# Prints the median, 90th percentile and worst move, in each drawing mode.
# When Flameshot is installed, a drag on its overlay (a selection growing down
# and right, 24 by 16 px a move) is timed the same way in turns with ours, so
# that both see the same machine load, and each mode's median is given as a
# ratio to Flameshot's.
#
# Usage: bench/overlay_stroke.sh [path/to/quorvane] [rounds]
#   RES=3840x2160   screen size (default 1920x1080)
#   STEPS=60        moves across the region (default 30: 720 by 480 px)
# Needs ImageMagick; installs it when missing (root). Flameshot is used when
# present: `apt-get install -y flameshot` (benchmarks only).
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/quorvane}")
rounds=${2:-4}
res=${RES:-1920x1080}
steps=${STEPS:-30}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }
command -v display >/dev/null || apt-get install -y imagemagick >/dev/null ||
  { echo "cannot install imagemagick" >&2; exit 1; }
peer=""
command -v flameshot >/dev/null && peer=flameshot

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
[ -n "$peer" ] && start_flameshot

QV_TRACE=1 "$program" >/dev/null 2>"$work/qv.err" &
pids="$! $pids"
for _ in $(seq 150); do grep -q 'trace .* page main loaded' "$work/qv.err" 2>/dev/null && break; sleep 0.1; done
sleep 5

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/circle.txt"; : > "$work/highlight.txt"; : > "$work/peer.txt"
# One of the peer's first: its first opening starts its overlay's process.
[ -n "$peer" ] && { "$work/probe" 300 300 4 -d -- flameshot gui >/dev/null; sleep 0.7; }
for _ in $(seq "$rounds"); do
  "$work/probe" 300 300 "$steps" >> "$work/circle.txt"; sleep 0.7
  "$work/probe" 300 300 "$steps" -h >> "$work/highlight.txt"; sleep 0.7
  if [ -n "$peer" ]; then
    "$work/probe" 300 300 "$steps" -d -- flameshot gui >> "$work/peer.txt"; sleep 0.7
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# median, p90, worst and unseen moves of a file of times
summary() {
  tr ' ' '\n' < "$1" | awk 'NF' | sort -n |
    awk '$1 >= 0 {a[++n] = $1} $1 < 0 {u++}
         END {if (n == 0) {print "none seen"; exit}
              printf "median %.1f ms, p90 %.1f ms, worst %.1f ms; %d of %d moves not seen within 1 s\n",
                     a[int((n + 1) / 2)], a[int(n * 0.9)], a[n], u, n + u}'
}
median() { tr ' ' '\n' < "$1" | awk 'NF && $1 >= 0' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "screen $res, photo-like picture, $rounds strokes of $((2 * (steps + steps * 2 / 3))) moves per mode; load average $load_before before, $load_after after"
for mode in circle highlight; do echo "$mode: move to segment on screen $(summary "$work/$mode.txt")"; done
if [ -n "$peer" ]; then
  echo "flameshot drag: move to selection on screen $(summary "$work/peer.txt")"
  fm=$(median "$work/peer.txt")
  for mode in circle highlight; do
    echo "$mode median / flameshot median: $(awk -v a="$(median "$work/$mode.txt")" -v b="$fm" 'BEGIN {if (b > 0) printf "%.1f", a / b; else print "NA"}')"
  done
fi
