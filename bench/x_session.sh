# Sourced by the benchmarks: a private X session of their own. Its functions
# need $work (a temporary folder, the session's home and runtime folder in it)
# and $pids (what the caller's clean-up kills), and add to $pids.

# start_x_session WIDTHxHEIGHT: Xvfb at that size, a session bus, openbox.
start_x_session() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  pids="$! $pids"
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=:$(cat "$work/display")
  HOME="$work/home"
  XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
  XDG_CACHE_HOME="$work/home/cache"
  XDG_RUNTIME_DIR="$work/run"
  export DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile) || return 1
  DBUS_SESSION_BUS_ADDRESS=$(echo "$bus" | sed -n 1p)
  export DBUS_SESSION_BUS_ADDRESS
  pids="$(echo "$bus" | sed -n 2p) $pids"

  openbox >/dev/null 2>&1 &
  pids="$! $pids"
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  sleep 1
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

# remove_work: removes $work once the session's processes are gone. A document
# portal started on the session's bus mounts itself in the session's runtime
# folder (inside $work) and its mount outlives it: let go of it first.
remove_work() {
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | while read -r mount; do
    fusermount -uz "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  done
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
