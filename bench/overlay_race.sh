#!/bin/bash
# How fast the frozen picture is on the screen after a press, beside Flameshot:
# both run in one private X session (Xvfb, openbox, a private session bus) and
# are asked in turn, so that both see the same machine load. A probe samples
# one screen pixel (over a dark green terminal) every ~0.5 ms and reports when
# it shows the frozen, dimmed picture and whether it went black before that.
# The program runs with QV_TRACE=1, so each press also gives the time of each
# stage (capture, encoding, page, show, map, paint) after the press. Then the
# program is started again a few times to compare its first press after start
# (once the start is over: its main page loaded, then 3 s) with later ones.
#
# Usage: bench/overlay_race.sh [path/to/quorvane] [rounds]
#   RES=3840x2160   screen size (default 1920x1080)
#   BG=photo        cover the screen with a photo-like picture first (made with
#                   ImageMagick's plasma), or BG=file.png for a picture of one's own
#   SCALE=2         run the program with GDK_SCALE=2
#   STARTS=3        program starts for the first-press figure (0: none)
# Needs flameshot, xterm and ImageMagick; installs them when missing (root).
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/quorvane}")
rounds=${2:-10}
res=${RES:-1920x1080}
starts=${STARTS:-3}
[ -x "$program" ] || { echo "build the program first: $program" >&2; exit 1; }

need=""
command -v flameshot >/dev/null || need="$need flameshot"
command -v xterm >/dev/null || need="$need xterm"
command -v display >/dev/null || need="$need imagemagick"
if [ -n "$need" ]; then
  echo "installing for this benchmark:$need" >&2
  apt-get install -y $need >/dev/null || { echo "cannot install$need" >&2; exit 1; }
fi

. "$here/x_session.sh"
work=$(mktemp -d)
pids=""
qv=""
cleanup() {
  [ -n "$qv" ] && kill "$qv" 2>/dev/null
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  remove_work
}
trap cleanup EXIT INT TERM

cc -O2 -o "$work/probe" "$here/overlay_race_probe.c" -lX11 -lXtst || exit 1

start_x_session "$res" || exit 1

picture=""
case "${BG:-}" in
  "") ;;
  photo) picture=photo ;;
  *) picture=$(realpath "$BG") ;;
esac
if [ -n "$picture" ]; then cover_root "$picture" "$res" || exit 1; fi
xterm -geometry 100x30+100+100 -bg darkgreen -fg yellow -e sleep 100000 &
pids="$! $pids"
sleep 1

start_program() {
  local stamps
  stamps=$(grep -c 'trace .* page main loaded' "$work/qv.err" 2>/dev/null)
  QV_TRACE=1 GDK_SCALE=${SCALE:-1} "$program" >/dev/null 2>>"$work/qv.err" &
  qv=$!
  for _ in $(seq 200); do xwininfo -root -tree 2>/dev/null | grep -q '"Quorvane"' && break; sleep 0.1; done
  # On a loaded machine the start itself can take seconds: wait for the main
  # page's stamp too (a build without stamps waits the whole 10 s).
  for _ in $(seq 100); do
    [ "$(grep -c 'trace .* page main loaded' "$work/qv.err" 2>/dev/null)" -gt "${stamps:-0}" ] && break
    sleep 0.1
  done
}
stop_program() {
  kill "$qv" 2>/dev/null
  wait "$qv" 2>/dev/null
  qv=""
}

start_flameshot
start_program
sleep 5
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# One of each first: their first press is measured further down.
"$work/probe" 300 300 -k >/dev/null; sleep 0.7
"$work/probe" 300 300 -- flameshot gui >/dev/null; sleep 0.7
: > "$work/qv.txt"; : > "$work/fs.txt"
for _ in $(seq "$rounds"); do
  "$work/probe" 300 300 -k >> "$work/qv.txt"; sleep 0.7
  "$work/probe" 300 300 -- flameshot gui >> "$work/fs.txt"; sleep 0.7
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

: > "$work/cold.txt"; : > "$work/warm.txt"
for _ in $(seq "$starts"); do
  stop_program
  start_program
  sleep 3
  "$work/probe" 300 300 -k >> "$work/cold.txt"; sleep 0.7
  for _ in 1 2 3; do "$work/probe" 300 300 -k >> "$work/warm.txt"; sleep 0.7; done
done
stop_program

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) {print "NA"; exit} print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ready() { awk '$2 >= 0 {print $2}' "$1"; }

qm=$(ready "$work/qv.txt" | median); fm=$(ready "$work/fs.txt" | median)
echo "screen $res${picture:+, photo-like picture}, GDK_SCALE=${SCALE:-1}, $rounds rounds; load average $load_before before, $load_after after"
echo "quorvane on screen ms: $(awk '{printf "%s ", $2}' "$work/qv.txt")"
echo "flameshot on screen ms: $(awk '{printf "%s ", $2}' "$work/fs.txt")"
echo "quorvane black first: $(awk '$3 >= 0 {n++; printf "%s ", $3} END {printf "(%d of %d presses)", n, NR}' "$work/qv.txt")"
echo "flameshot black first: $(awk '$3 >= 0 {n++; printf "%s ", $3} END {printf "(%d of %d)", n, NR}' "$work/fs.txt")"
echo "median on screen: quorvane $qm ms, flameshot $fm ms; ratio $(awk -v a="$qm" -v b="$fm" 'BEGIN {printf "%.2f", a / b}')"

# Each stage's median time after the press, from the program's stamps between
# a press and its picture on screen.
grep -h '^\[Quorvane\] trace ' "$work/qv.err" | cut -d' ' -f3- > "$work/trace.txt"
stages() {
  awk 'NR == FNR {t[NR] = $0; n = NR; next}
       {start = $1; end = $1 + $2 + 50
        delete seen
        for (i = 1; i <= n; i++) {
          split(t[i], f, " "); at = f[1] + 0
          if (at < start || at > end) continue
          stage = substr(t[i], length(f[1]) + 2); gsub(/[0-9]+/, "N", stage)
          if (stage in seen) continue
          seen[stage] = 1; print stage "\t" at - start
        }
        if ($6 >= 0) print "top-level window mapped (probe)\t" $6
        print "picture on screen\t" $2}' "$work/trace.txt" "$1" > "$work/stages.txt"
  cut -f1 "$work/stages.txt" | sort -u | while read -r stage; do
    m=$(awk -F'\t' -v s="$stage" '$1 == s {print $2}' "$work/stages.txt" | median)
    c=$(awk -F'\t' -v s="$stage" '$1 == s' "$work/stages.txt" | wc -l)
    printf '%8.1f  %s (%s)\n' "$m" "$stage" "$c"
  done | sort -n
}
echo "stages, median ms after the press (presses that reached them):"
stages "$work/qv.txt"

if [ "$starts" -gt 0 ]; then
  cm=$(ready "$work/cold.txt" | median); wm=$(ready "$work/warm.txt" | median)
  echo "first press after start ms: $(awk '{printf "%s ", $2}' "$work/cold.txt")"
  echo "later presses ms: $(awk '{printf "%s ", $2}' "$work/warm.txt")"
  echo "median first press $cm ms, later presses $wm ms; first/later $(awk -v a="$cm" -v b="$wm" 'BEGIN {printf "%.2f", a / b}')"
  echo "stages of the first press after start:"
  stages "$work/cold.txt"
  echo "stages of the later presses:"
  stages "$work/warm.txt"
fi
