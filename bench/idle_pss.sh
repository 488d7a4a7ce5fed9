#!/bin/sh
# The memory the program holds while it waits: the main page loaded and then
# hidden (closed through the window manager), the overlay's web process ready,
# no analysis yet. Prints the proportional set size (PSS, MiB) of each process
# of the program's tree and their sum, on a private 1920x1080 Xvfb with
# openbox and a session bus. PSS shares the libraries' pages among every
# process that maps them, other programs' too, so it moves with what else
# runs (a busy machine shows less); the anonymous memory beside it, what each
# process holds of its own (heaps, scripts, caches), does not.
# Usage: bench/idle_pss.sh [path/to/quorvane] [seconds of idle before measuring]
#   PRESS=1   then open the overlay once (Alt+Shift+S), dismiss it (Escape),
#             idle again and measure again
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/quorvane}
idle=${2:-15}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

. "$here/x_session.sh"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  # The program's web processes may still be writing in its home.
  for _ in $(seq 50); do
    alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  remove_work
}
trap cleanup EXIT INT TERM

start_x_session 1920x1080 || exit 1

"$program" >/dev/null 2>"$work/stderr" &
program_pid=$!
pids="$program_pid $pids"

main=""
for _ in $(seq 150); do
  main=$(xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -n 1 || true)
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { echo "the main window never showed" >&2; cat "$work/stderr" >&2; exit 1; }
# Let the page finish loading and drawing, then close the window as a user
# would: the program hides it.
sleep 5
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1 || break
  sleep 0.1
done
if xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1; then
  echo "the main window did not hide" >&2
  exit 1
fi
sleep "$idle"

# Every process whose parent chain leads to the program.
tree() {
  todo=$1
  while [ -n "$todo" ]; do
    set -- $todo
    pid=$1
    shift
    todo="$*"
    echo "$pid"
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do todo="$todo $child"; done
  done
}

measure() {
  total=0
  total_anon=0
  echo "$1"
  printf '%-8s %-24s %9s %9s\n' pid process 'PSS MiB' 'anon MiB'
  for pid in $(tree "$program_pid"); do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    name=$(cat "/proc/$pid/comm" 2>/dev/null || echo '?')
    total=$((total + kib))
    total_anon=$((total_anon + anon))
    printf '%-8s %-24s %9.1f %9.1f\n' "$pid" "$name" "$(echo "$kib / 1024" | bc -l)" \
      "$(echo "$anon / 1024" | bc -l)"
  done
  if [ "${DETAIL:-0}" = 1 ]; then
    for pid in $(tree "$program_pid"); do
      echo "  $(cat "/proc/$pid/comm" 2>/dev/null), largest mappings (PSS MiB):"
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anon]" : $6 }
           /^Pss:/ { pss[name] += $2 }
           END { for (n in pss) printf "%9.1f  %s\n", pss[n] / 1024, n }' \
        "/proc/$pid/smaps" 2>/dev/null | sort -rn | head -n 12
    done
  fi
  printf '%-33s %9.1f %9.1f\n' 'sum' "$(echo "$total / 1024" | bc -l)" \
    "$(echo "$total_anon / 1024" | bc -l)"
  # Pages of the web engine's libraries that other programs map too are
  # shared out among them: the sum is only the program's alone without them.
  others=$(($(pgrep -c -f 'WebKitWebProcess|WebKitNetworkProcess') - $(tree "$program_pid" | wc -l) + 1))
  [ "$others" -gt 0 ] && echo "note: $others other web engine processes run beside it; the PSS above is lower than alone"
  return 0
}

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
