// The settings pane's own controls: the draw mode, the language and the
// capture shortcut with its recorder.
import { invoke, invokeOr } from '../bridge/core.js';
import { LANGUAGE_CODES, setUiLanguage, translate } from '../i18n/index.js';
import { updateSectionButtons } from './frame.js';
import { byId, setShown } from './state.js';

export const DEFAULT_SHORTCUT = 'Alt+Shift+S';

const SHORTCUT_PLACE = '⌘ ⇧ Space';
// The logo key ("Cmd"). A browser names it "Meta"; the web view of an X
// desktop names it "Super" ("OS" on some layouts) and leaves metaKey false,
// so the recorder follows its presses itself.
const LOGO_KEYS = new Set(['Meta', 'Super', 'OS']);
// Modifiers a shortcut text has no name for: while one is held nothing is
// recorded, since the combination without it would fire on other keys.
const UNNAMED_MODIFIER_KEYS = new Set(['Hyper', 'AltGraph']);
const MODIFIER_KEYS = new Set([...LOGO_KEYS, ...UNNAMED_MODIFIER_KEYS, 'Control', 'Alt', 'Shift']);
const MODIFIER_TOKENS = new Set(['Win', 'Ctrl', 'Alt', 'Shift']);
const TOKEN_NAMES = {
  cmd: 'Win',
  super: 'Win',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  option: 'Alt',
  space: 'Space',
};

const CODE_TO_NAME = Object.fromEntries(Object.entries(LANGUAGE_CODES).map(([name, code]) => [code, name]));

// --- draw mode ---------------------------------------------------------------

function markDrawMode(mode) {
  for (const button of document.querySelectorAll('.draw-mode-btn[data-mode]')) {
    button.classList.toggle('draw-mode-btn--active', button.dataset.mode === mode);
  }
}

export async function loadDrawMode() {
  markDrawMode(await invokeOr('get_draw_mode', {}, 'latest'));
}

// --- language ----------------------------------------------------------------

// The English name of a language tag's primary language among ours, or "".
export function languageFromTag(tag) {
  const code = String(tag ?? '')
    .split('-')[0]
    .toLowerCase();
  return Object.hasOwn(CODE_TO_NAME, code) ? CODE_TO_NAME[code] : '';
}

export function detectSystemLanguage() {
  return languageFromTag(navigator.language ?? '');
}

function storeLanguage(language) {
  invoke('set_language', { language }).catch(() => {});
}

// The hint line carries the shortcut in the active language's sentence.
function reshowShortcut() {
  const shown = byId('shortcut-display').dataset.shortcut;
  if (shown !== undefined) showShortcut(shown);
}

export async function loadLanguage() {
  const stored = (await invokeOr('get_language', {}, '')) ?? '';
  const select = byId('language-select');
  if (stored) {
    select.value = stored;
    setUiLanguage(stored);
  } else {
    const detected = detectSystemLanguage();
    select.value = detected;
    setUiLanguage(detected);
    if (detected) storeLanguage(detected);
  }
  reshowShortcut();
  updateSectionButtons();
}

function onLanguageChosen() {
  const language = byId('language-select').value;
  setUiLanguage(language);
  reshowShortcut();
  updateSectionButtons();
  storeLanguage(language);
}

// --- shortcut ----------------------------------------------------------------

// "Alt+Shift+S" -> "Alt Shift S": the names the key caps show.
export function formatShortcut(text) {
  return String(text)
    .split('+')
    .map((piece) => {
      const lower = piece.toLowerCase();
      if (Object.hasOwn(TOKEN_NAMES, lower)) return TOKEN_NAMES[lower];
      return [...piece].length === 1 ? piece.toUpperCase() : piece;
    })
    .join(' ');
}

// The shortcut text of a key press, or null while it is not complete;
// `held` names the modifier keys pressed before it and not yet released.
export function shortcutFromKeyEvent(event, held = new Set()) {
  const heldKeys = [...held];
  if (heldKeys.some((key) => UNNAMED_MODIFIER_KEYS.has(key))) return null;
  const parts = [];
  if (event.metaKey || heldKeys.some((key) => LOGO_KEYS.has(key))) parts.push('Cmd');
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  const key = event.key;
  if (MODIFIER_KEYS.has(key) || parts.length === 0 || !key) return null;
  if (key === ' ') parts.push('Space');
  else if ([...key].length === 1) parts.push(key.toUpperCase());
  else parts.push(key);
  return parts.join('+');
}

function keyCap(token) {
  const cap = document.createElement('span');
  cap.className = MODIFIER_TOKENS.has(token) ? 'kbd kbd--mod' : 'kbd';
  cap.textContent = token;
  return cap;
}

export function showShortcut(text) {
  const formatted = formatShortcut(text);
  const tokens = formatted.split(' ').filter((token) => token !== '');
  const display = byId('shortcut-display');
  display.replaceChildren(...tokens.map(keyCap));
  display.dataset.shortcut = text;
  byId('shortcut-hint').replaceChildren(...hintWith(formatted));
}

// The hint's sentence with the key names in its place, set apart so that they
// read left to right in a sentence of either direction.
function hintWith(keyNames) {
  const hint = translate('shortcut_hint') ?? '';
  const at = hint.indexOf(SHORTCUT_PLACE);
  if (at < 0) return [hint];
  const keys = document.createElement('span');
  keys.dir = 'ltr';
  keys.textContent = keyNames;
  return [hint.slice(0, at), keys, hint.slice(at + SHORTCUT_PLACE.length)];
}

// One recording's key presses: the modifiers held and what they complete.
export class KeyRecorder {
  #held = new Set();

  // The shortcut text this press completes, or null.
  down(event) {
    if (MODIFIER_KEYS.has(event.key)) this.#held.add(event.key);
    return shortcutFromKeyEvent(event, this.#held);
  }

  // True when the release ends the recording: a modifier let go.
  up(event) {
    this.#held.delete(event.key);
    return MODIFIER_KEYS.has(event.key);
  }
}

// The stored text as the native side has it ("" when the default is used).
let storedShortcut = '';
let recording = false;
let keys = new KeyRecorder();

function shownShortcut() {
  return byId('shortcut-display').dataset.shortcut || DEFAULT_SHORTCUT;
}

export async function loadShortcut() {
  const text = (await invokeOr('get_shortcut', {}, '')) ?? '';
  storedShortcut = text;
  showShortcut(text || DEFAULT_SHORTCUT);
}

async function storeShortcut(text) {
  try {
    await invoke('set_shortcut', { shortcut: text });
    storedShortcut = text;
  } catch {
    // the page shows what the user chose; the file keeps the old text
  }
}

// Shows, stores and registers `text`. A combination that cannot be registered
// (another program holds it, or no key of it can be grabbed) is undone when
// `previous` is given, so the display never shows a shortcut that does nothing.
export async function saveShortcut(text, previous = null) {
  showShortcut(text);
  await storeShortcut(text);
  try {
    await invoke('register_shortcut', { shortcut: text });
  } catch {
    if (!previous) return;
    await storeShortcut(previous.stored);
    invoke('register_shortcut', { shortcut: previous.shown }).catch(() => {});
    showShortcut(previous.shown);
  }
}

function onRecordingKeyDown(event) {
  event.preventDefault();
  event.stopImmediatePropagation();
  const shortcut = keys.down(event);
  if (!shortcut) return;
  const previous = { shown: shownShortcut(), stored: storedShortcut };
  stopShortcutRecording();
  void saveShortcut(shortcut, previous);
}

function onRecordingKeyUp(event) {
  if (!keys.up(event)) return;
  stopShortcutRecording();
  showShortcut(shownShortcut());
}

export function startShortcutRecording() {
  recording = true;
  keys = new KeyRecorder();
  const display = byId('shortcut-display');
  const placeholder = document.createElement('span');
  placeholder.className = 'shortcut-placeholder';
  placeholder.textContent = translate('shortcut_click_to_record') ?? '';
  display.replaceChildren(placeholder);
  display.style.borderColor = '#6b6bff';
  setShown(byId('shortcut-recording-hint'), true);
  // The capture phase on the window sees every key before the page's other handlers.
  window.addEventListener('keydown', onRecordingKeyDown, true);
  window.addEventListener('keyup', onRecordingKeyUp, true);
}

export function stopShortcutRecording() {
  recording = false;
  byId('shortcut-display').style.borderColor = '#2a2a38';
  setShown(byId('shortcut-recording-hint'), false);
  window.removeEventListener('keydown', onRecordingKeyDown, true);
  window.removeEventListener('keyup', onRecordingKeyUp, true);
}

async function resetShortcut() {
  if (recording) stopShortcutRecording();
  await saveShortcut(DEFAULT_SHORTCUT);
  await storeShortcut('');
  showShortcut(DEFAULT_SHORTCUT);
}

export function wireSettings() {
  for (const button of document.querySelectorAll('.draw-mode-btn[data-mode]')) {
    button.addEventListener('click', () => {
      markDrawMode(button.dataset.mode);
      invoke('set_draw_mode', { mode: button.dataset.mode }).catch(() => {});
    });
  }
  byId('language-select').addEventListener('change', onLanguageChosen);
  byId('shortcut-display').addEventListener('click', () => {
    if (recording) {
      stopShortcutRecording();
      showShortcut(shownShortcut());
    } else {
      startShortcutRecording();
    }
  });
  byId('shortcut-reset-btn').addEventListener('click', () => void resetShortcut());
}
