// The native side of the main page as its tests fake it: a small store behind
// the commands, so that what the page saved can be read back.
import { waitUntil } from './page_harness.js';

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
    accessibility: true,
    screen: true,
    ...initial,
  };
}

// Commands over `store`; `overrides` replaces single commands.
export function mainCommands(store, overrides = {}) {
  const commands = {
    get_history: () => store.history,
    get_custom_personas: () => store.personas,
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
