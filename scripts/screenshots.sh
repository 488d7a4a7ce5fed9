#!/bin/sh
# Renders the real main window on a private Xvfb with openbox into PNG files:
# the settings pane (settings.png), the keys pane with its dialog open
# (keys.png), the personas pane and its editor (personas.png,
# persona-editor.png), the history pane
# (history.png) and an entry's dialog (history-detail.png). Drives the page
# through WebKitWebDriver.
# Usage: scripts/screenshots.sh [build dir] [output folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
out=${2:-$here/../docs/screenshots}
program=$build/quorvane-automation
[ -x "$program" ] || { echo "screenshots: build the tests first: $program" >&2; exit 1; }
for tool in Xvfb openbox dbus-daemon WebKitWebDriver xdotool import identify curl node; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
# The key dialog's show/hide button is an emoji, drawn by the set-up's font.
fc-list | grep -qi 'Noto Color Emoji' ||
  { echo "screenshots: the emoji font is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$out"

. "$here/../bench/x_session.sh"
desktop_session=$build/bench/desktop_session
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  # Give the program a moment to go, so that its home can be removed.
  sleep 0.5
  remove_work
}
trap cleanup EXIT INT TERM

free_port() {
  node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); });"
}

start_x_session 1280x800 || exit 1
export LANG=en_US.UTF-8
unset LC_ALL LC_MESSAGES

# A user who has added one key: the settings pane shows the shortcut line
# rather than the no-key notice. The program stores the key protected at start.
data="$XDG_DATA_HOME/com.tormelix.quorvane"
mkdir -p "$data"
printf 'sk-ant-api03-screenshot-example\n' >"$data/api_key"
cat >"$data/custom_personas.json" <<'JSON'
[{"id":"0b6c1f4e-9d0a-4f5e-8c1b-2a7d3e9f4c11","display_name":"Design reviews","app_name_match":"figma","persona_directive":"Point out spacing, contrast and alignment problems first.","documents":[{"name":"Style guide.pdf","text":"..."}],"model":"claude","created_at":"2025-01-30T09:12:44.318Z"},{"id":"5e2a8c90-1f3b-4d7e-a6c2-9b0e4f1d7a23","display_name":"Support tickets","app_name_match":"browser:zendesk","persona_directive":"Answer as our support team would.","documents":[],"model":"","created_at":"2025-01-29T16:40:02.007Z"}]
JSON

inspector=$(free_port)
WEBKIT_INSPECTOR_SERVER=127.0.0.1:$inspector "$program" >/dev/null 2>"$work/stderr" &
pids="$! $pids"
driver_port=$(free_port)
WebKitWebDriver --port="$driver_port" --target=127.0.0.1:"$inspector" >"$work/driver.log" 2>&1 &
pids="$! $pids"
base=http://127.0.0.1:$driver_port

session=""
for _ in $(seq 100); do
  session=$(curl -s -X POST -H 'Content-Type: application/json' \
    -d '{"capabilities": {}}' "$base/session" 2>/dev/null |
    node -e "let t = ''; process.stdin.on('data', (d) => t += d).on('end', () => {
      try { console.log(JSON.parse(t).value.sessionId ?? ''); } catch { console.log(''); } });") || true
  [ -n "$session" ] && break
  sleep 0.3
done
[ -n "$session" ] || { echo "screenshots: no WebDriver session" >&2; cat "$work/stderr" >&2; exit 1; }

# Runs a function body in the page and prints its value as JSON.
page() {
  node -e "console.log(JSON.stringify({script: process.argv[1], args: []}))" "$1" |
    curl -s -X POST -H 'Content-Type: application/json' --data-binary @- \
      "$base/session/$session/execute/sync" |
    node -e "let t = ''; process.stdin.on('data', (d) => t += d).on('end', () => {
      console.log(JSON.stringify(JSON.parse(t).value)); });"
}

wait_page() {
  for _ in $(seq 100); do
    [ "$(page "$1")" = true ] && return 0
    sleep 0.1
  done
  echo "screenshots: the page never got to: $1" >&2
  exit 1
}

# The window's picture once the page's last change has reached the screen:
# two pictures in a row alike, and more than a plain field of colour (a
# window not yet drawn). Before that the loading spinner turns.
shoot() {
  import -window "$window" "$work/last.png"
  for _ in $(seq 150); do
    sleep 0.4
    import -window "$window" "$1"
    if cmp -s "$1" "$work/last.png" && [ "$(identify -format %k "$1")" -gt 16 ]; then
      return 0
    fi
    cp "$1" "$work/last.png"
  done
  echo "screenshots: the window never settled" >&2
  exit 1
}

wait_page "return document.getElementById('app-loading').hidden && !document.getElementById('shortcut-hint-section').hidden;"
window=$(xdotool search --sync --name '^Quorvane$' | head -n 1)
# The pointer off the window, so that nothing shows a hover state.
xdotool mousemove 1200 780
shoot "$out/settings.png"

page "document.getElementById('open-keys-btn').click();
  document.getElementById('add-provider-btn').click(); return true;" >/dev/null
wait_page "return document.getElementById('provider-modal').classList.contains('open');"
page "const input = document.getElementById('provider-modal-key');
  input.value = 'sk-proj-example-key';
  input.dispatchEvent(new Event('input'));
  return true;" >/dev/null
sleep 0.5
shoot "$out/keys.png"

page "document.getElementById('provider-modal-cancel').click();
  document.getElementById('keys-back-btn').click();
  document.getElementById('open-personas-btn').click(); return true;" >/dev/null
wait_page "return document.querySelectorAll('.persona-row').length === 2;"
sleep 0.5
shoot "$out/personas.png"
page "document.querySelector('.persona-row .btn-ghost--edit').click(); return true;" >/dev/null
wait_page "return document.getElementById('persona-modal').classList.contains('open');"
sleep 0.5
shoot "$out/persona-editor.png"

# Recorded analyses, one with the settings pane as its capture; the pane reads
# them when it opens.
capture=$(base64 -w0 "$out/settings.png")
cat >"$data/history.json" <<JSON
[{"id":"1738332300000","timestamp":"2025-01-31T14:05:00.000Z","app_name":"Quorvane","window_title":"Settings","result_text":"This is the settings pane of Quorvane. The shortcut line says Alt Shift S starts a capture;\nbelow it the usage statistics count your analyses.","screenshot_base64":"$capture"},{"id":"1738328700000","timestamp":"2025-01-31T13:05:00.000Z","app_name":"Figma","window_title":"Checkout flow","result_text":"The primary button is 4 px lower than the secondary one, and its label has too little contrast against the background.","screenshot_base64":null},{"id":"1738256400000","timestamp":"2025-01-30T17:00:00.000Z","app_name":"Terminal","window_title":"build","result_text":"The linker cannot find libfoo: add it to the link line or install the development package.","screenshot_base64":null}]
JSON
page "document.getElementById('persona-cancel-btn').click();
  document.getElementById('personas-back-btn').click();
  document.getElementById('open-history-btn').click(); return true;" >/dev/null
wait_page "return document.querySelectorAll('.history-table-row').length === 3;"
sleep 0.5
shoot "$out/history.png"

page "document.querySelector('.history-table-row').click(); return true;" >/dev/null
wait_page "const img = document.querySelector('#history-modal-body img'); return Boolean(img && img.complete);"
shoot "$out/history-detail.png"
echo "screenshots: wrote settings.png, keys.png, personas.png, persona-editor.png, history.png and history-detail.png in $out"
