#!/bin/bash
# What a storm of capture-shortcut presses leaves behind: on a private
# 1920x1080 X session (Xvfb, openbox, a session bus) the program waits with
# its main window hidden; the tree's PSS is measured once idle, then after each
# round of presses (one every INTERVAL ms), the overlay closed and IDLE seconds
# of idle; then after slow open/close cycles. Prints each measure and its
# difference to the first (see tree_pss.sh for what PSS counts).
#
# Usage: bench/overlay_storm.sh [path/to/quorvane]
#   PRESSES=3000  presses per round        INTERVAL=5  ms between presses
#   ROUNDS=1      rounds of presses        IDLE=150    s of idle before each measure
#   CYCLES=0      slow cycles afterwards (press, shown, press, gone), e.g. 400
#   WARM=0        slow cycles before the first measure: what one opening keeps
#                 for good (its capture, pages of code) then counts as idle
#   DETAIL=1      each process's largest mappings at each measure
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/quorvane}")
presses=${PRESSES:-3000}
interval=${INTERVAL:-5}
rounds=${ROUNDS:-1}
idle=${IDLE:-150}
cycles=${CYCLES:-0}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

. "$here/x_session.sh"
. "$here/tree_pss.sh"
open_session 1920x1080 || exit 1
cc -O2 -o "$work/probe" "$here/overlay_storm_probe.c" -lX11 -lXtst || exit 1
start_hidden "$program" || exit 1
xdotool mousemove 600 400
sleep "$idle"

overlay_open() { xdotool search --onlyvisible --name '^Quorvane Overlay$' >/dev/null 2>&1; }
# A storm may end with the overlay open, or opening: close it as a user would.
settle() {
  sleep 3
  if overlay_open; then
    xdotool key --clearmodifiers Escape
    sleep 1
    overlay_open && xdotool key --clearmodifiers alt+shift+s
  fi
  sleep "$idle"
}

if [ "${WARM:-0}" -gt 0 ]; then
  echo "warming: $("$work/probe" cycles "$WARM")"
  settle
fi
measure "idle, before the presses:"
first=$measured_pss
first_anon=$measured_anon
summary="idle before: $((first / 1024)) MiB (anonymous $((first_anon / 1024)) MiB)"
report() {
  echo
  measure "$1:"
  summary="$summary; $1: $((measured_pss / 1024)) MiB ($(printf '%+d' $(((measured_pss - first) / 1024))) MiB; anonymous $(printf '%+d' $(((measured_anon - first_anon) / 1024))) MiB)"
}

for round in $(seq "$rounds"); do
  echo
  before=$(grep -c cursor_position "$work/stderr")
  echo "round $round: $("$work/probe" storm "$presses" "$interval"), $(($(grep -c cursor_position "$work/stderr") - before)) openings begun"
  settle
  report "after round $round, ${idle} s idle"
done
if [ "$cycles" -gt 0 ]; then
  echo
  echo "slow cycles: $("$work/probe" cycles "$cycles")"
  settle
  report "after $cycles slow cycles, ${idle} s idle"
fi
echo
echo "tree PSS: $summary"
echo "the program $(kill -0 "$program_pid" 2>/dev/null && echo "still runs" || echo "has ended")"
