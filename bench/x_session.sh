# Sourced by the benchmarks: a private X session of their own. Needs $work (a
# temporary folder, the session's home in it) and $pids (what the caller's
# clean-up kills), and adds to $pids.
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
  export DISPLAY HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME NO_AT_BRIDGE=1
  mkdir -p "$HOME"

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
