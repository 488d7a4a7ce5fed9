// The native side of the main page as its tests fake it: a small store behind
// the commands, so that what the page saved can be read back.
import { after, before } from 'node:test';

import { openSession, startPages, waitUntil } from './page_harness.js';

export const KEY_COMMANDS = {
  claude: ['get_api_key', 'set_api_key', 'delete_api_key'],
  openai: ['get_openai_key', 'set_openai_key', 'delete_openai_key'],
  gemini: ['get_gemini_key', 'set_gemini_key', 'delete_gemini_key'],
  aiand: ['get_aiand_key', 'set_aiand_key', 'delete_aiand_key'],
};

// Keys as users paste them; none of them may ever reach the page's markup.
export const SAMPLE_KEYS = {
  claude: 'sk-ant-api03-claude-secret',
  openai: 'sk-proj-openai-secret',
  gemini: 'AIzaGeminiSecret',
  aiand: 'sk-aiand-secret',
};

export const SIGNIN_URL = 'https://signin.example/start?client=desktop';

export function mainStore(initial = {}) {
  return {
    keys: {},
    language: '',
    shortcut: '',
    drawMode: 'latest',
    onboardingDone: true,
    account: { signed_in: false, email: null },
    personas: [],
    history: [],
    chosenFile: null,
    files: {},
    accessibility: true,
    screen: true,
    ...initial,
  };
}

function previewOf(entry, units) {
  let cut = '';
  for (const character of entry.result_text) {
    if (cut.length + character.length > units) break;
    cut += character;
  }
  return { ...entry, result_text: cut, screenshot_base64: null };
}

// Commands over `store`; `overrides` replaces single commands.
export function mainCommands(store, overrides = {}) {
  const commands = {
    // As the native side answers: with `preview`, each answer's first units
    // (whole characters) and no screenshot; one whole entry by id, the index
    // telling apart entries with the same id.
    get_history: ({ preview } = {}) =>
      preview == null ? store.history : store.history.map((entry) => previewOf(entry, preview)),
    get_history_entry: ({ id, index }) => {
      const at = store.history[index]?.id === id ? index : store.history.findIndex((entry) => entry.id === id);
      return at < 0 ? null : store.history[at];
    },
    clear_history: () => {
      store.history = [];
    },
    open_image_viewer: () => null,
    get_custom_personas: () => store.personas,
    save_custom_persona: ({ persona }) => {
      const at = store.personas.findIndex((p) => p.id === persona.id);
      if (at >= 0) store.personas[at] = persona;
      else store.personas.push(persona);
    },
    delete_custom_persona: ({ id }) => {
      store.personas = store.personas.filter((p) => p.id !== id);
    },
    // The file the user picks in the file-open dialog, and what each file reads as.
    'plugin:dialog|open': () => store.chosenFile,
    extract_document_text: ({ path }) => {
      if (!Object.hasOwn(store.files, path)) throw `Failed to read file: No such file or directory (os error 2)`;
      return store.files[path];
    },
    get_draw_mode: () => store.drawMode,
    set_draw_mode: ({ mode }) => {
      store.drawMode = mode;
    },
    get_shortcut: () => store.shortcut,
    set_shortcut: ({ shortcut }) => {
      store.shortcut = shortcut;
    },
    register_shortcut: () => null,
    get_language: () => store.language,
    set_language: ({ language }) => {
      store.language = language;
    },
    get_account_status: () => store.account,
    is_dev_build: () => false,
    get_signin_url: () => SIGNIN_URL,
    open_external_url: () => null,
    sign_out: () => {
      store.account = { signed_in: false, email: null };
    },
    'plugin:event|listen': () => 1,
    get_onboarding_done: () => store.onboardingDone,
    set_onboarding_done: () => {
      store.onboardingDone = true;
    },
    check_accessibility_permission: () => store.accessibility,
    check_screen_recording_permission: () => ({ granted: store.screen }),
    request_screen_recording_permission: () => ({ granted: store.screen }),
    open_accessibility_settings: () => null,
    open_screen_recording_settings: () => null,
  };
  for (const [id, [get, set, remove]] of Object.entries(KEY_COMMANDS)) {
    commands[get] = () => store.keys[id] ?? null;
    commands[set] = ({ key }) => {
      store.keys[id] = key;
    };
    commands[remove] = () => {
      delete store.keys[id];
    };
  }
  return { ...commands, ...overrides };
}

// A stored custom persona; `fields` replaces any of its values.
export function storedPersona(fields = {}) {
  return {
    id: '6f1c2a9e-3b7d-4c41-9a55-0d2e8f4b7c10',
    display_name: 'Acme CRM',
    app_name_match: 'acme',
    persona_directive: 'Answer as the CRM team would.',
    documents: [],
    model: '',
    created_at: '2025-01-30T08:00:00.000Z',
    ...fields,
  };
}

// A recorded analysis; `fields` replaces any of its values.
export function historyEntry(fields = {}) {
  return {
    id: '1738332300000',
    timestamp: '2025-01-31T14:05:00.000Z',
    app_name: 'Figma',
    window_title: 'Design review',
    result_text: 'The button is misaligned.',
    screenshot_base64: null,
    ...fields,
  };
}

export const MAIN_VIEWPORT = { width: 400, height: 590 };

// The tabs of one test file. open(options) opens another (a clock, a locale, a
// time zone) that stays until closeAll; openMain loads the page afresh in a
// plain tab the file shares, or in `tab`.
export function mainTabs(pages) {
  const tabs = new Set();
  let plain = null;
  const open = async (options = {}) => {
    const tab = await openSession(pages, { viewport: MAIN_VIEWPORT, ...options });
    tabs.add(tab);
    const close = tab.close;
    tab.close = async () => {
      tabs.delete(tab);
      await close();
    };
    return tab;
  };
  return {
    open,
    async openMain(store, overrides = {}, { wait = true, tab = null } = {}) {
      tab ??= plain ??= await open();
      const bridge = await tab.load('index.html', mainCommands(store, overrides));
      if (wait) await whenStarted(tab.page, bridge);
      return { page: tab.page, bridge, errors: tab.errors };
    },
    async closeAll() {
      for (const tab of [...tabs]) await tab.close();
    },
  };
}

// mainTabs for a whole test file: the browser starts before its first test
// and goes, with every tab, after its last. `pages` is that browser.
export function suiteTabs() {
  let pages = null;
  let tabs = null;
  before(async () => {
    pages = await startPages();
    tabs = mainTabs(pages);
  });
  after(async () => {
    await tabs?.closeAll();
    await pages?.close();
  });
  return {
    get pages() {
      return pages;
    },
    open: (...args) => tabs.open(...args),
    openMain: (...args) => tabs.openMain(...args),
  };
}

// Polls a condition on this side until it holds.
export async function eventually(condition, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// The page's console lines from now on.
export function consoleLines(page) {
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  return lines;
}

// The page has finished its start once the loading cover fades and every key was asked for.
export async function whenStarted(page, bridge) {
  await bridge.waitForCall('get_aiand_key');
  await waitUntil(page, () => document.getElementById('app-loading').classList.contains('fading'));
}

export const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

export const shown = (page, id) =>
  page.evaluate((i) => {
    const element = document.getElementById(i);
    return !element.hidden && getComputedStyle(element).display !== 'none';
  }, id);

export const keyCaps = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#shortcut-display .kbd')].map((cap) => cap.textContent));

export const savedRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#provider-rows .saved-provider-row')].map((row) => row.textContent),
  );

// Pushes an event the way the native side does.
export function pushEvent(page, event, payload = null) {
  return page.evaluate((item) => window.__qvReceive([item]), { event, payload });
}
