// The history pane, its detail dialog and the usage statistics of the settings
// pane. The list on the page is a snapshot, read at start and each time the
// pane opens. Rows and statistics need only the start of each answer and no
// screenshot, so the list is read in that form; an entry's whole answer and
// screenshot are read when its dialog opens, and let go when it closes.
import { invoke } from '../bridge/core.js';
import { currentLanguageCode, translate } from '../i18n/index.js';
import { plainTextNodes } from '../plain_text.js';
import { setSectionCount } from './frame.js';
import { byId, closeOnBackdrop, setTranslated } from './state.js';

const PREVIEW_LENGTH = 100;
const DAY_MS = 86_400_000;

// --- rules that need no page ---------------------------------------------------

// The row's preview: the first 100 UTF-16 units, on one line.
export function historyPreview(text) {
  return text.slice(0, PREVIEW_LENGTH).replaceAll('\n', ' ');
}

const sameLocalDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// The three statistics' texts for `entries` as of `now`.
export function historyStats(entries, now = new Date()) {
  const times = entries.map((entry) => new Date(entry.timestamp));
  const today = times.filter((time) => sameLocalDay(time, now)).length;
  if (entries.length === 0) return { total: '0', today: '0', avg: '0' };
  const known = times.map((time) => time.getTime()).filter(Number.isFinite);
  const oldest = known.length > 0 ? Math.min(...known) : now.getTime();
  const days = Math.max(1, (now.getTime() - oldest) / DAY_MS);
  return { total: String(entries.length), today: String(today), avg: (entries.length / days).toFixed(1) };
}

// The formatters of the last language asked for: making one costs more than
// formatting, and the pane formats every row.
let formatters = null;

function formattersFor(language) {
  if (formatters?.language !== language) {
    formatters = {
      language,
      // What toLocaleDateString and toLocaleTimeString use for these options.
      day: new Intl.DateTimeFormat(language, { month: 'short', day: 'numeric' }),
      time: new Intl.DateTimeFormat(language, { hour: '2-digit', minute: '2-digit' }),
    };
  }
  return formatters;
}

// "Jan 31 02:05 PM" in English; the same parts in the locale of `language`.
export function formatHistoryDate(timestamp, language = currentLanguageCode()) {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return `${date.toLocaleDateString()} ${date.toLocaleTimeString()}`;
  const { day, time } = formattersFor(language);
  return `${day.format(date)} ${time.format(date)}`;
}

// --- the pane ------------------------------------------------------------------

function textElement(className, text) {
  const element = document.createElement('div');
  element.className = className;
  element.textContent = text;
  return element;
}

function historyRow(entry, index) {
  const row = document.createElement('div');
  row.className = 'history-table-row';
  row.dataset.id = entry.id;
  const top = document.createElement('div');
  top.className = 'history-table-top';
  top.append(
    textElement('history-table-app', entry.app_name),
    textElement('history-table-date', formatHistoryDate(entry.timestamp)),
  );
  row.append(top, textElement('history-table-preview', historyPreview(entry.result_text)));
  row.addEventListener('click', () => void showHistoryEntry(entry, index));
  return row;
}

export function renderHistory(entries) {
  const container = byId('history-table-container');
  if (entries.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'history-table-empty';
    setTranslated(empty, 'history_empty');
    container.replaceChildren(empty);
    return;
  }
  container.replaceChildren(...entries.map((entry, index) => historyRow(entry, index)));
}

export function renderHistoryStats(entries) {
  const stats = historyStats(entries);
  byId('stat-total').textContent = stats.total;
  byId('stat-today').textContent = stats.today;
  byId('stat-avg').textContent = stats.avg;
}

function showHistory(entries) {
  renderHistory(entries);
  renderHistoryStats(entries);
  setSectionCount('history', entries.length);
}

// Each load or clear takes a number, and only a success newer than what is
// shown is drawn: a list read before Clear all never comes back after it, and
// a failure, which changes nothing, keeps no earlier answer from being shown.
let taken = 0;
let shown = 0;

function showIfNewest(mine, entries) {
  if (mine < shown) return;
  shown = mine;
  showHistory(entries);
}

export async function loadHistory() {
  const mine = ++taken;
  let entries;
  try {
    entries = await invoke('get_history', { preview: PREVIEW_LENGTH });
  } catch {
    return;
  }
  if (Array.isArray(entries)) showIfNewest(mine, entries);
}

async function clearHistory() {
  const mine = ++taken;
  // An entry asked for before the clear is not shown after it.
  asked += 1;
  try {
    await invoke('clear_history');
  } catch {
    return;
  }
  showIfNewest(mine, []);
}

// --- the detail dialog ---------------------------------------------------------

// Each opening takes a number: only the entry of the last row clicked is shown.
let asked = 0;

// Reads the whole entry of a row and opens its dialog. An entry that is gone
// since the list was read (it was cleared, or pushed out by newer ones)
// opens nothing: the list is read anew and its row goes.
async function showHistoryEntry(row, index) {
  const mine = ++asked;
  let entry;
  try {
    entry = await invoke('get_history_entry', { id: row.id, index });
  } catch (error) {
    console.error('Failed to read the history entry:', error);
    return;
  }
  if (mine !== asked) return;
  if (entry === null || typeof entry !== 'object') {
    void loadHistory();
    return;
  }
  openHistoryDetail(entry);
}

// The screenshot as a blob of its own, let go of when the dialog closes: a
// data: URL of megabytes was kept by the engine's cache after the dialog went.
// Text that is not base64 is shown as it is, as a broken picture.
function screenshotUrl(base64) {
  try {
    const bytes = Uint8Array.fromBase64
      ? Uint8Array.fromBase64(base64)
      : Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    return URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  } catch {
    return `data:image/png;base64,${base64}`;
  }
}

function screenshotImage(base64) {
  const image = document.createElement('img');
  image.className = 'history-modal-screenshot';
  image.alt = '';
  image.src = screenshotUrl(base64);
  image.setAttribute('data-i18n-title', 'screenshot_zoom_hint');
  image.title = translate('screenshot_zoom_hint') ?? '';
  image.addEventListener('click', async () => {
    // An image whose size the page did not get is opened at its drawn size.
    const args = {
      base64Image: base64,
      imgWidth: image.naturalWidth || image.width,
      imgHeight: image.naturalHeight || image.height,
    };
    try {
      await invoke('open_image_viewer', args);
    } catch (error) {
      console.error('Failed to open the image viewer:', error);
    }
  });
  return image;
}

export function openHistoryDetail(entry) {
  byId('history-modal-app').textContent = entry.app_name;
  byId('history-modal-date').textContent = formatHistoryDate(entry.timestamp);
  const body = byId('history-modal-body');
  body.replaceChildren();
  if (entry.screenshot_base64) body.append(screenshotImage(entry.screenshot_base64));
  // In parts, of which only those in view are laid out: an answer may be 1 MiB.
  const text = document.createElement('div');
  text.className = 'history-modal-text';
  text.append(...plainTextNodes(entry.result_text, 'history-modal-part'));
  body.append(text);
  body.scrollTop = 0;
  byId('history-modal').classList.add('open');
}

function closeHistoryDetail() {
  byId('history-modal').classList.remove('open');
  // The answer and the screenshot are held only while they are on view. The
  // picture goes at once, not when its element is collected.
  const body = byId('history-modal-body');
  for (const image of body.querySelectorAll('img')) {
    if (image.src.startsWith('blob:')) URL.revokeObjectURL(image.src);
    image.removeAttribute('src');
  }
  const held = body.childElementCount > 0;
  body.replaceChildren();
  // An idle page would keep the entry's megabytes as garbage for good.
  if (held) globalThis.qvPageMemory?.collect();
}

export function wireHistory() {
  byId('clear-history-btn').addEventListener('click', () => void clearHistory());
  byId('history-modal-close').addEventListener('click', closeHistoryDetail);
  closeOnBackdrop(byId('history-modal'), closeHistoryDetail);
}
