// The personas pane: the stored custom personas and the editor that adds,
// changes or deletes one. The page makes a persona's id and time stamp; the
// native side only stores the list and reads attached documents.
import { invoke, invokeOr } from '../bridge/core.js';
import { open as openFileDialog } from '../bridge/dialog.js';
import { translate } from '../i18n/index.js';
import { setSectionCount } from './frame.js';
import { pencilIcon, trashIcon } from './icons.js';
import { byId, closeOnBackdrop, setShown, setTranslated, state } from './state.js';

export const MODEL_OPTION_LABELS = {
  claude: 'Claude (Anthropic)',
  openai: 'GPT-4o (OpenAI)',
  gemini: 'Gemini (Google)',
  aiand: 'Gemma (ai&)',
};

const BROWSER_PREFIX = 'browser:';
const NO_KEYS_OPTION = 'No API keys added yet';
const DOCUMENT_FILTER = { name: 'Document', extensions: ['pdf', 'txt', 'md'] };

// --- rules that need no page ---------------------------------------------------

// The row's second line: which windows the persona is for.
export function matchLine(appNameMatch) {
  return appNameMatch.startsWith(BROWSER_PREFIX)
    ? `browser: ${appNameMatch.slice(BROWSER_PREFIX.length)}`
    : `app: ${appNameMatch}`;
}

// The stored match text as the editor shows it: its type and its field's text.
export function splitMatch(appNameMatch) {
  return appNameMatch.startsWith(BROWSER_PREFIX)
    ? { type: 'browser', text: appNameMatch.slice(BROWSER_PREFIX.length) }
    : { type: 'app', text: appNameMatch };
}

// The editor's field as it is stored: trimmed, lower case, websites prefixed.
export function storedMatch(type, typed) {
  const text = typed.trim().toLowerCase();
  return type === 'browser' ? `${BROWSER_PREFIX}${text}` : text;
}

// The file name of a path from either system: after its last "/" or "\".
export function documentName(path) {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// --- the list ------------------------------------------------------------------

function iconButton(className, titleKey, icon, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.setAttribute('data-i18n-title', titleKey);
  button.title = translate(titleKey) ?? '';
  button.append(icon);
  button.addEventListener('click', onClick);
  return button;
}

function personaRow(persona) {
  const row = document.createElement('div');
  row.className = 'persona-row';
  const lines = document.createElement('div');
  lines.className = 'persona-row-text';
  const name = document.createElement('div');
  name.className = 'persona-row-name';
  name.textContent = persona.display_name;
  const match = document.createElement('div');
  match.className = 'persona-row-match';
  match.textContent = matchLine(persona.app_name_match);
  lines.append(name, match);
  row.append(
    lines,
    iconButton('btn-ghost btn-ghost--edit', 'persona_edit_title', pencilIcon(), () => openPersonaEditor(persona)),
    iconButton('btn-ghost', 'persona_delete_title', trashIcon(), () => void deletePersona(persona.id)),
  );
  return row;
}

export async function loadPersonas() {
  let personas = await invokeOr('get_custom_personas', {}, []);
  if (!Array.isArray(personas)) personas = [];
  byId('persona-rows').replaceChildren(...personas.map(personaRow));
  setShown(byId('persona-view-empty'), personas.length === 0);
  setSectionCount('personas', personas.length);
}

async function deletePersona(id) {
  try {
    await invoke('delete_custom_persona', { id });
  } catch {
    return;
  }
  await loadPersonas();
}

// --- the editor ----------------------------------------------------------------

const editor = {
  id: null, // the persona being edited; null when adding
  type: 'app',
  documents: [],
  opened: 0, // counts openings, so that a late document finds its edit gone
};

function activeMatchInput() {
  return byId(editor.type === 'browser' ? 'persona-url-match' : 'persona-app-match');
}

function validate() {
  const named = byId('persona-display-name').value.trim() !== '';
  const matched = activeMatchInput().value.trim() !== '';
  byId('persona-save-btn').disabled = !(named && matched);
}

function setMatchType(type) {
  editor.type = type;
  byId('persona-type-app').classList.toggle('draw-mode-btn--active', type === 'app');
  byId('persona-type-browser').classList.toggle('draw-mode-btn--active', type === 'browser');
  setShown(byId('persona-app-field'), type === 'app');
  setShown(byId('persona-browser-field'), type === 'browser');
  validate();
}

function drawDocuments() {
  byId('persona-doc-list').replaceChildren(
    ...editor.documents.map((entry) => {
      const line = document.createElement('div');
      line.className = 'doc-line';
      const name = document.createElement('span');
      name.className = 'doc-filename';
      name.textContent = entry.name;
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'doc-remove';
      remove.textContent = '✕';
      remove.addEventListener('click', () => {
        editor.documents = editor.documents.filter((other) => other !== entry);
        drawDocuments();
      });
      line.append(name, remove);
      return line;
    }),
  );
}

function fillProviderOptions() {
  const option = (value, label) => {
    const element = document.createElement('option');
    element.value = value;
    element.textContent = label;
    return element;
  };
  const ids = [...state.savedProviders];
  byId('persona-model').replaceChildren(
    ...(ids.length === 0
      ? [option('', NO_KEYS_OPTION)]
      : ids.map((id) => option(id, MODEL_OPTION_LABELS[id] ?? id))),
  );
  byId('persona-model').selectedIndex = 0;
}

export function openPersonaEditor(persona = null) {
  editor.opened += 1;
  editor.id = persona?.id ?? null;
  setTranslated(byId('persona-modal-title'), persona ? 'persona_modal_edit_title' : 'persona_modal_add_title');
  byId('persona-display-name').value = persona?.display_name ?? '';
  byId('persona-directive').value = persona?.persona_directive ?? '';
  editor.documents = [...(persona?.documents ?? [])];
  drawDocuments();
  fillProviderOptions();
  // A provider whose key is gone matches no option, and none is selected.
  if (persona?.model) byId('persona-model').value = persona.model;
  const { type, text } = splitMatch(persona?.app_name_match ?? '');
  byId('persona-app-match').value = type === 'app' ? text : '';
  byId('persona-url-match').value = type === 'browser' ? text : '';
  setMatchType(type);
  const modal = byId('persona-modal');
  modal.classList.add('open');
  // The body keeps its scroll from the last edit; every edit starts at Name.
  modal.querySelector('.modal-body').scrollTop = 0;
}

// Closing in any way forgets the edits.
export function closePersonaEditor() {
  byId('persona-modal').classList.remove('open');
  editor.opened += 1;
  editor.id = null;
  editor.documents = [];
}

async function attachDocument() {
  const opened = editor.opened;
  let path;
  try {
    path = await openFileDialog({ multiple: false, directory: false, filters: [DOCUMENT_FILTER] });
  } catch (error) {
    console.error('Failed to open the file dialog:', error);
    return;
  }
  if (typeof path !== 'string' || path === '') return;
  let text;
  try {
    text = await invoke('extract_document_text', { path });
  } catch (error) {
    console.error('Failed to read document:', error);
    return;
  }
  // The editor was closed or opened afresh meanwhile: the document belongs to no edit.
  if (editor.opened !== opened) return;
  editor.documents = [...editor.documents, { name: documentName(path), text }];
  drawDocuments();
}

async function savePersonaFromEditor() {
  const persona = {
    id: editor.id ?? crypto.randomUUID(),
    display_name: byId('persona-display-name').value.trim(),
    app_name_match: storedMatch(editor.type, activeMatchInput().value),
    persona_directive: byId('persona-directive').value.trim(),
    documents: editor.documents,
    model: byId('persona-model').value,
    created_at: new Date().toISOString(),
  };
  try {
    await invoke('save_custom_persona', { persona });
  } catch (error) {
    console.error('Failed to save persona:', error);
    return;
  }
  closePersonaEditor();
  await loadPersonas();
}

export function wirePersonas() {
  byId('add-persona-btn').addEventListener('click', () => openPersonaEditor());
  byId('persona-type-app').addEventListener('click', () => setMatchType('app'));
  byId('persona-type-browser').addEventListener('click', () => setMatchType('browser'));
  for (const id of ['persona-display-name', 'persona-app-match', 'persona-url-match']) {
    byId(id).addEventListener('input', validate);
  }
  byId('persona-attach-doc').addEventListener('click', () => void attachDocument());
  byId('persona-save-btn').addEventListener('click', () => void savePersonaFromEditor());
  byId('persona-modal-close').addEventListener('click', closePersonaEditor);
  byId('persona-cancel-btn').addEventListener('click', closePersonaEditor);
  closeOnBackdrop(byId('persona-modal'), closePersonaEditor);
}
