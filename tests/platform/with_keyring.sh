#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service is a freshly
# unlocked gnome-keyring, with HOME and the XDG folders in a scratch folder.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvkeyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/data" XDG_CONFIG_HOME="$HOME/config" XDG_CACHE_HOME="$HOME/cache"
export XDG_RUNTIME_DIR="$scratch/run"
export QV_PRIVATE_KEYRING=1
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

status=0
dbus-run-session -- sh -c '
  printf "%s" "keyring-test-password" |
    gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$@"
' keyring "$@" || status=$?
exit "$status"
