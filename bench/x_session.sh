# Sourced by the benchmarks: a private X session of their own. Its functions
# need $work (a temporary folder for the benchmark's files) and $pids (what the
# caller's clean-up kills), and add to $pids; the clean-up ends with
# remove_work.

# start_x_session WIDTHxHEIGHT: the tests' private desktop at that size (Xvfb,
# a session bus, openbox ready to manage windows, a home and runtime folder of
# its own), started by desktop_session from the build ($desktop_session names
# another), and this shell pointed at it.
start_x_session() {
  session_program=${desktop_session:-$here/../build/bench/desktop_session}
  [ -x "$session_program" ] ||
    { echo "build the tests and benchmarks first: $session_program" >&2; return 1; }
  "$session_program" "$1" >"$work/session.sh" 2>"$work/session.err" &
  session_pid=$!
  pids="$session_pid $pids"
  for _ in $(seq 600); do
    grep -qx '# ready' "$work/session.sh" && break
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx '# ready' "$work/session.sh" ||
    { echo "the desktop session did not start" >&2; cat "$work/session.err" >&2; return 1; }
  . "$work/session.sh"
}

# cover_root PICTURE WIDTHxHEIGHT: the picture over the whole root window for
# the rest of the session; "photo" makes a photo-like one first (ImageMagick).
cover_root() {
  cover=$1
  if [ "$cover" = photo ]; then
    cover="$work/photo.png"
    convert -size "$2" plasma:fractal -blur 0x3 -depth 8 "$cover" || return 1
  fi
  display -window root -resize "$2!" "$cover" &
  pids="$! $pids"
  sleep 3
}

# remove_work: waits for the desktop session to end (it stops what it started,
# lets go of the mounts in its runtime folder and removes its home), then
# removes $work.
remove_work() {
  if [ -n "${session_pid:-}" ]; then
    kill "$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# start_flameshot: Flameshot's daemon in the session, quiet (no welcome, help
# or notification), on X11, for `flameshot gui` to open its overlay beside ours.
start_flameshot() {
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
  mkdir -p "$XDG_CONFIG_HOME/flameshot"
  cat > "$XDG_CONFIG_HOME/flameshot/flameshot.ini" <<'INI'
[General]
showStartupLaunchMessage=false
showHelp=false
showDesktopNotification=false
checkForUpdates=false
startupLaunch=false
autoCloseIdleDaemon=false
showSidePanelButton=true
INI
  flameshot >/dev/null 2>&1 &
  pids="$! $pids"
}
