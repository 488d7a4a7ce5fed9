// The provider keys pane: the providers with a stored key, and the dialog that
// adds one. A typed key lives only in the dialog's input, and only until the
// dialog closes or saves; a stored key comes back only as a presence test.
import { invoke, invokeOr } from '../bridge/core.js';
import { setSectionCount, updateWarningBanner } from './frame.js';
import { trashIcon } from './icons.js';
import { byId, closeOnBackdrop, state } from './state.js';

const ANTHROPIC_PREFIX = 'sk-ant-';
const OPENAI_PREFIX = 'sk-';
const GOOGLE_PREFIX = 'AIza';

const FOCUS_DELAY_MS = 50;
const HIDDEN_ICON = '👁';
const SHOWN_ICON = '🙈';

export const PROVIDERS = [
  {
    id: 'claude',
    label: 'Claude (Anthropic)',
    placeholder: `${ANTHROPIC_PREFIX}...`,
    get: 'get_api_key',
    set: 'set_api_key',
    remove: 'delete_api_key',
    accepts: (key) => key.startsWith(ANTHROPIC_PREFIX),
  },
  {
    id: 'openai',
    label: 'GPT (OpenAI)',
    placeholder: `${OPENAI_PREFIX}...`,
    get: 'get_openai_key',
    set: 'set_openai_key',
    remove: 'delete_openai_key',
    accepts: (key) => key.startsWith(OPENAI_PREFIX),
  },
  {
    id: 'gemini',
    label: 'Gemini (Google)',
    placeholder: `${GOOGLE_PREFIX}...`,
    get: 'get_gemini_key',
    set: 'set_gemini_key',
    remove: 'delete_gemini_key',
    accepts: (key) => key.length > 8,
  },
  {
    id: 'aiand',
    label: 'Gemma (ai&)',
    placeholder: `${OPENAI_PREFIX}...`,
    get: 'get_aiand_key',
    set: 'set_aiand_key',
    remove: 'delete_aiand_key',
    accepts: (key) => key.startsWith(OPENAI_PREFIX),
  },
];

const providerOf = (id) => PROVIDERS.find((provider) => provider.id === id);

// Whether the provider's rule takes the key as the user typed it.
export function keyAccepted(id, typed) {
  const provider = providerOf(id);
  return Boolean(provider) && provider.accepts(String(typed).trim());
}

function savedRow(provider) {
  const row = document.createElement('div');
  row.className = 'saved-provider-row';
  row.dataset.providerId = provider.id;
  const name = document.createElement('span');
  name.className = 'saved-provider-name';
  name.textContent = provider.label;
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'btn-ghost';
  remove.title = 'Remove key';
  remove.append(trashIcon());
  remove.addEventListener('click', () => void removeKey(provider));
  row.append(name, remove);
  return row;
}

function keysChanged() {
  byId('add-provider-btn').disabled = PROVIDERS.every((provider) => state.savedProviders.has(provider.id));
  updateWarningBanner();
  setSectionCount('keys', state.savedProviders.size);
}

function markSaved(provider) {
  if (state.savedProviders.has(provider.id)) return;
  state.savedProviders.add(provider.id);
  byId('provider-rows').append(savedRow(provider));
}

export async function loadProviderKeys() {
  for (const provider of PROVIDERS) {
    const stored = await invokeOr(provider.get, {}, '');
    if (typeof stored === 'string' && stored.length > 0) markSaved(provider);
  }
  keysChanged();
}

async function removeKey(provider) {
  try {
    await invoke(provider.remove);
  } catch (error) {
    console.error('Failed to remove key:', error);
    return;
  }
  state.savedProviders.delete(provider.id);
  for (const row of byId('provider-rows').querySelectorAll('.saved-provider-row')) {
    if (row.dataset.providerId === provider.id) row.remove();
  }
  keysChanged();
}

// --- the dialog ----------------------------------------------------------------

function hideKey() {
  byId('provider-modal-key').type = 'password';
  byId('provider-modal-toggle').textContent = HIDDEN_ICON;
}

function forgetTypedKey() {
  byId('provider-modal-key').value = '';
  hideKey();
}

function validate() {
  byId('provider-modal-save').disabled = !keyAccepted(
    byId('provider-modal-select').value,
    byId('provider-modal-key').value,
  );
}

function offerProvider(id) {
  byId('provider-modal-key').placeholder = providerOf(id)?.placeholder ?? '';
}

export function openProviderModal() {
  forgetTypedKey();
  byId('provider-modal-save').disabled = true;
  const select = byId('provider-modal-select');
  const offered = PROVIDERS.filter((provider) => !state.savedProviders.has(provider.id));
  select.replaceChildren(
    ...offered.map((provider) => {
      const option = document.createElement('option');
      option.value = provider.id;
      option.textContent = provider.label;
      return option;
    }),
  );
  offerProvider(offered[0]?.id);
  byId('provider-modal').classList.add('open');
  setTimeout(() => byId('provider-modal-key').focus(), FOCUS_DELAY_MS);
}

export function closeProviderModal() {
  byId('provider-modal').classList.remove('open');
  forgetTypedKey();
  byId('provider-modal-save').disabled = true;
}

async function saveKey() {
  const provider = providerOf(byId('provider-modal-select').value);
  const key = byId('provider-modal-key').value.trim();
  if (!provider || !provider.accepts(key)) return;
  try {
    await invoke(provider.set, { key });
  } catch (error) {
    console.error('Failed to save key:', error);
    return;
  }
  markSaved(provider);
  keysChanged();
  closeProviderModal();
}

export function wireKeys() {
  byId('add-provider-btn').addEventListener('click', openProviderModal);
  byId('provider-modal-select').addEventListener('change', () => {
    offerProvider(byId('provider-modal-select').value);
    byId('provider-modal-key').value = '';
    validate();
  });
  const input = byId('provider-modal-key');
  input.addEventListener('input', validate);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const save = byId('provider-modal-save');
    if (!save.disabled) save.click();
  });
  byId('provider-modal-toggle').addEventListener('click', () => {
    const hidden = input.type === 'password';
    input.type = hidden ? 'text' : 'password';
    byId('provider-modal-toggle').textContent = hidden ? SHOWN_ICON : HIDDEN_ICON;
  });
  byId('provider-modal-save').addEventListener('click', () => void saveKey());
  byId('provider-modal-close').addEventListener('click', closeProviderModal);
  byId('provider-modal-cancel').addEventListener('click', closeProviderModal);
  closeOnBackdrop(byId('provider-modal'), closeProviderModal);
}
