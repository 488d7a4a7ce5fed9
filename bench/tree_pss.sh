# Sourced by the memory benchmarks, after x_session.sh: the program started
# and waiting with its main window hidden, and the proportional set size (PSS)
# of its process tree. PSS shares the libraries' pages among every process
# that maps them, other programs' too, so it moves with what else runs (a busy
# machine shows less); the anonymous memory beside it, what each process holds
# of its own (heaps, scripts, caches), does not.

# open_session WIDTHxHEIGHT: $work, $pids and the clean-up at exit, then the
# X session.
open_session() {
  work=$(mktemp -d)
  pids=""
  trap stop_session EXIT INT TERM
  start_x_session "$1"
}

# start_hidden PROGRAM: starts it (its pid in $program_pid, standard error in
# $work/stderr), lets the main page load and draw, then closes the main window
# as a user would: the program hides it.
start_hidden() {
  "$1" >/dev/null 2>"$work/stderr" &
  program_pid=$!
  pids="$program_pid $pids"
  main=""
  for _ in $(seq 150); do
    main=$(xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -n 1 || true)
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { echo "the main window never showed" >&2; cat "$work/stderr" >&2; return 1; }
  sleep 5
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  if xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1; then
    echo "the main window did not hide" >&2
    return 1
  fi
}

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

# measure TITLE: each process's PSS and anonymous memory, and their sums
# (DETAIL=1: each process's largest mappings too); the sums, in KiB, stay in
# $measured_pss and $measured_anon.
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
  measured_pss=$total
  measured_anon=$total_anon
  # Pages of the web engine's libraries that other programs map too are
  # shared out among them: the sum is only the program's alone without them.
  others=$(($(pgrep -c -f 'WebKitWebProcess|WebKitNetworkProcess') - $(tree "$program_pid" | wc -l) + 1))
  [ "$others" -gt 0 ] && echo "note: $others other web engine processes run beside it; the PSS above is lower than alone"
  return 0
}

# stop_session: ends what the session started and removes $work once the
# program's web processes, which may still write in its home, are gone.
stop_session() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  remove_work
}
