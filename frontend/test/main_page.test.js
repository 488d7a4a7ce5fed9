// The main page in Chromium: start-up, onboarding, the banner and counters,
// the settings pane and the keys pane, against a fake native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  SAMPLE_KEYS,
  eventually,
  keyCaps,
  mainCommands,
  mainStore,
  pushEvent,
  savedRows,
  shown,
  storedPersona,
  suiteTabs,
  text,
  whenStarted,
} from './main_fakes.js';
import { deferred, waitUntil } from './page_harness.js';

const tabs = suiteTabs();

const session = (options) => tabs.open(options);
const openMain = (...args) => tabs.openMain(...args);

// The calls of the onboarding decision and the permission check, in order.
const ONBOARDING_CALLS = new Set([
  'get_onboarding_done',
  'set_onboarding_done',
  'check_accessibility_permission',
  'check_screen_recording_permission',
]);
const onboardingCalls = (bridge) => bridge.names().filter((name) => ONBOARDING_CALLS.has(name));

const withoutListen = (names) => names.filter((name) => name !== 'plugin:event|listen');

describe('start-up', () => {
  test('starts every load at once, waits for the language, then decides the onboarding', async () => {
    const language = deferred();
    const store = mainStore({ onboardingDone: false });
    const { page, bridge } = await openMain(store, { get_language: () => language.promise }, { wait: false });
    await bridge.waitForCall('get_language');
    assert.deepEqual(withoutListen(bridge.names()).slice(0, 8), [
      'get_api_key',
      'get_history',
      'get_draw_mode',
      'get_shortcut',
      'get_custom_personas',
      'is_dev_build',
      'get_account_status',
      'get_language',
    ]);
    // the other loads finish while the language is still awaited
    await bridge.waitForCall('get_aiand_key');
    assert.equal(await page.evaluate(() => document.getElementById('app-loading').classList.contains('fading')), false);
    assert.equal(bridge.callsOf('get_onboarding_done').length, 0);

    language.resolve('');
    await bridge.waitForCall('check_screen_recording_permission', 1);
    assert.deepEqual(onboardingCalls(bridge), [
      'get_onboarding_done',
      'check_accessibility_permission',
      'check_screen_recording_permission',
      'set_onboarding_done',
      'check_screen_recording_permission',
    ]);
    assert.equal(await page.evaluate(() => document.getElementById('app-loading').classList.contains('fading')), true);
    // a fresh start on this platform: marker written, nothing shown
    assert.equal(store.onboardingDone, true);
    assert.equal(await shown(page, 'onboarding-overlay'), false);
    // without a key and signed out, the no-key notice is the only one
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    assert.equal(await text(page, 'warning-title'), 'No API key added');
    assert.equal(await page.title(), 'Quorvane');
  });

  test('the onboarding marker decides; a marker that cannot be read counts as not done', async () => {
    const cases = [
      ['marker present', () => true, ['get_onboarding_done', 'check_screen_recording_permission']],
      [
        'marker unreadable',
        () => {
          throw 'Lock poisoned';
        },
        [
          'get_onboarding_done',
          'check_accessibility_permission',
          'check_screen_recording_permission',
          'set_onboarding_done',
          'check_screen_recording_permission',
        ],
      ],
    ];
    for (const [name, marker, calls] of cases) {
      const { page, bridge } = await openMain(mainStore(), { get_onboarding_done: marker });
      await bridge.waitForCall('check_screen_recording_permission', calls.length === 2 ? 0 : 1);
      assert.deepEqual(onboardingCalls(bridge), calls, name);
      assert.equal(await shown(page, 'onboarding-overlay'), false, name);
    }
  });

  test('counters show on the section buttons above 0 only', async () => {
    const store = mainStore({
      keys: { claude: SAMPLE_KEYS.claude, gemini: SAMPLE_KEYS.gemini, aiand: SAMPLE_KEYS.aiand },
      personas: ['a', 'b', 'c'].map((id) => storedPersona({ id })),
      history: [],
    });
    const { page, bridge } = await openMain(store);
    await bridge.waitForCall('get_custom_personas');
    await waitUntil(page, () => document.getElementById('open-personas-btn').textContent.endsWith('(3)'));
    assert.equal(await text(page, 'open-keys-btn'), 'Manage API Keys (3)');
    assert.equal(await text(page, 'open-personas-btn'), 'Manage Personas (3)');
    assert.equal(await text(page, 'open-history-btn'), 'View History');
  });

  test('the section buttons slide their panes in, and back returns', async () => {
    const { page } = await openMain(mainStore());
    const slide = () => page.evaluate(() => document.getElementById('view-slide').className);
    for (const [open, back, shownClass] of [
      ['open-history-btn', 'history-back-btn', 'show-history'],
      ['open-personas-btn', 'personas-back-btn', 'show-personas'],
      ['open-keys-btn', 'keys-back-btn', 'show-keys'],
    ]) {
      await page.click(`#${open}`);
      assert.equal(await slide(), shownClass);
      await page.click(`#${back}`);
      assert.equal(await slide(), '');
    }
  });
});

describe('onboarding', () => {
  test('shows only the step that is missing, and finishes once both are granted', async () => {
    const cases = [
      // accessibility granted, screen missing: step 2 is the one to do
      [{ accessibility: true, screen: false }, 'done', 'active'],
      [{ accessibility: false, screen: true }, 'active', 'locked'],
    ];
    for (const [permissions, first, second] of cases) {
      const store = mainStore({ onboardingDone: false, ...permissions });
      const { page, bridge } = await openMain(store);
      await waitUntil(page, () => !document.getElementById('onboarding-overlay').hidden);
      const stepClass = (id) => page.evaluate((i) => document.getElementById(i).className, id);
      assert.equal(await stepClass('ob-step-accessibility'), `ob-step ${first}`);
      assert.equal(await stepClass('ob-step-screen'), `ob-step ${second}`);
      assert.equal(bridge.callsOf('set_onboarding_done').length, 0);
      assert.equal(await text(page, 'ob-btn-screen'), 'Grant Screen Recording');
    }
  });

  test('the steps poll every two seconds until the permission comes', async () => {
    const s = await session({ clock: new Date('2025-01-31T12:00:00Z') });
    const store = mainStore({ onboardingDone: false, accessibility: false, screen: false });
    const bridge = await s.load('index.html', mainCommands(store));
    const { page } = s;
    await waitUntil(page, () => !document.getElementById('onboarding-overlay').hidden);

    await page.click('#ob-btn-accessibility');
    await bridge.waitForCall('open_accessibility_settings');
    await waitUntil(page, () => !document.getElementById('ob-waiting-accessibility').hidden);
    assert.equal(await page.evaluate(() => document.getElementById('ob-btn-accessibility').disabled), true);
    const asked = bridge.callsOf('check_accessibility_permission').length;
    await page.clock.runFor(2000);
    await bridge.waitForCall('check_accessibility_permission', asked);
    store.accessibility = true;
    await page.clock.runFor(2000);
    await waitUntil(page, () => document.getElementById('ob-step-accessibility').classList.contains('done'));
    assert.equal(await page.evaluate(() => document.getElementById('ob-step-screen').className), 'ob-step active');

    // step 2: refused first, so the button turns to the settings and polls
    await page.click('#ob-btn-screen');
    await waitUntil(page, () => document.getElementById('ob-btn-screen').textContent === 'Open Screen Recording Settings');
    assert.equal(await page.evaluate(() => document.getElementById('ob-btn-screen').disabled), false);
    await page.click('#ob-btn-screen');
    await bridge.waitForCall('open_screen_recording_settings');
    assert.equal(bridge.callsOf('request_screen_recording_permission').length, 2);
    await waitUntil(page, () => !document.getElementById('ob-waiting-screen').hidden);
    store.screen = true;
    await page.clock.runFor(2000);
    await bridge.waitForCall('set_onboarding_done');
    await waitUntil(page, () => document.getElementById('onboarding-overlay').classList.contains('fading'));
    assert.equal(await page.evaluate(() => document.getElementById('ob-step-screen').className), 'ob-step done');
    await page.clock.runFor(400);
    assert.equal(await shown(page, 'onboarding-overlay'), false);
    // the polls are over
    const checks = bridge.callsOf('check_screen_recording_permission').length;
    await page.clock.runFor(6000);
    assert.equal(bridge.callsOf('check_screen_recording_permission').length, checks);
  });
});

describe('warning banner', () => {
  test('a missing screen permission: grant, then settings and a poll, then the restart notice', async () => {
    const s = await session({ clock: new Date('2025-01-31T12:00:00Z') });
    const store = mainStore({ screen: false, keys: { claude: SAMPLE_KEYS.claude } });
    const bridge = await s.load('index.html', mainCommands(store, { restart_app: () => new Promise(() => {}) }));
    const { page } = s;
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    assert.equal(await text(page, 'warning-title'), 'Screen Recording permission required');
    assert.equal(await text(page, 'warning-btn'), 'Grant');
    assert.equal(await shown(page, 'shortcut-hint-section'), false);

    await page.click('#warning-btn');
    await waitUntil(page, () => document.getElementById('warning-btn').textContent === 'Open Settings');
    assert.equal(bridge.callsOf('open_screen_recording_settings').length, 0);
    // a second click asks again and opens the settings
    await page.click('#warning-btn');
    await bridge.waitForCall('open_screen_recording_settings');
    await bridge.waitForCall('request_screen_recording_permission', 1);

    store.screen = true;
    await page.clock.runFor(2000);
    await waitUntil(page, () => document.getElementById('warning-title').textContent === 'Restart to apply');
    assert.equal(await text(page, 'warning-btn'), 'Restart');
    assert.equal(await shown(page, 'shortcut-hint-section'), false);
    const requests = bridge.callsOf('request_screen_recording_permission').length;
    await page.click('#warning-btn');
    await bridge.waitForCall('restart_app');
    assert.equal(bridge.callsOf('request_screen_recording_permission').length, requests);
  });

  test('the no-key notice waits for the account status and goes with a key or a sign-in', async () => {
    const status = deferred();
    const store = mainStore();
    const { page, bridge } = await openMain(store, { get_account_status: () => status.promise });
    assert.equal(await shown(page, 'warning-banner'), false);
    status.resolve({ signed_in: false, email: null });
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    assert.equal(await text(page, 'warning-title'), 'No API key added');
    assert.equal(await shown(page, 'warning-btn'), false);
    assert.equal(await shown(page, 'shortcut-hint-section'), false);

    // a key saved through the dialog
    await page.click('#open-keys-btn');
    await page.click('#add-provider-btn');
    await page.fill('#provider-modal-key', SAMPLE_KEYS.claude);
    await page.click('#provider-modal-save');
    await waitUntil(page, () => document.getElementById('warning-banner').hidden);
    assert.equal(await shown(page, 'shortcut-hint-section'), true);
    assert.equal(await text(page, 'shortcut-hint'), 'Press Alt Shift S to start');

    // removed again: the notice returns; a sign-in from outside the page hides it
    await page.click('.saved-provider-row .btn-ghost');
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    bridge.commands.get_account_status = () => ({ signed_in: true, email: 'user@example.com' });
    await bridge.waitForCall('plugin:event|listen');
    await pushEvent(page, 'auth-changed');
    await waitUntil(page, () => document.getElementById('warning-banner').hidden);
    assert.equal(await text(page, 'account-email'), 'user@example.com');
    assert.equal(await shown(page, 'account-signed-out'), false);
  });
});

describe('settings pane', () => {
  test('the draw mode loads marked and a click stores the new one', async () => {
    const store = mainStore({ drawMode: 'circle' });
    const { page, bridge } = await openMain(store);
    const active = () =>
      page.evaluate(() => [...document.querySelectorAll('[data-mode].draw-mode-btn--active')].map((b) => b.dataset.mode));
    await waitUntil(page, () => document.querySelector('.draw-mode-btn--active').dataset.mode === 'circle');
    assert.deepEqual(await active(), ['circle']);
    await page.click('.draw-mode-btn[data-mode="highlight"]');
    assert.deepEqual(await active(), ['highlight']);
    await bridge.waitForCall('set_draw_mode');
    assert.equal(store.drawMode, 'highlight');
  });

  test('an empty shortcut shows the default as key caps and in the hint line', async () => {
    const { page } = await openMain(mainStore());
    assert.deepEqual(await keyCaps(page), ['Alt', 'Shift', 'S']);
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('#shortcut-display .kbd--mod').length),
      2,
    );
    assert.equal(await text(page, 'shortcut-hint'), 'Press Alt Shift S to start');
  });

  async function record(page) {
    await page.click('#shortcut-display');
    await waitUntil(page, () => !document.getElementById('shortcut-recording-hint').hidden);
  }

  test('the recorder keeps every key from the page and stores complete combinations', async () => {
    const store = mainStore();
    const { page, bridge } = await openMain(store);
    await page.evaluate(() => {
      window.seenByPage = [];
      document.addEventListener('keydown', (e) => window.seenByPage.push(e.key));
    });

    await record(page);
    assert.equal(await text(page, 'shortcut-display'), 'Click to record…');
    assert.equal(await page.evaluate(() => document.getElementById('shortcut-display').style.borderColor), 'rgb(107, 107, 255)');
    // F5 alone: nothing yet, still recording
    await page.keyboard.press('F5');
    assert.equal(await shown(page, 'shortcut-recording-hint'), true);
    await page.keyboard.press('Control+Shift+K');
    await bridge.waitForCall('register_shortcut');
    assert.deepEqual(bridge.callsOf('set_shortcut').map((c) => c.args), [{ shortcut: 'Ctrl+Shift+K' }]);
    assert.deepEqual(bridge.callsOf('register_shortcut').map((c) => c.args), [{ shortcut: 'Ctrl+Shift+K' }]);
    assert.deepEqual(await keyCaps(page), ['Ctrl', 'Shift', 'K']);
    assert.equal(await text(page, 'shortcut-hint'), 'Press Ctrl Shift K to start');
    assert.equal(await shown(page, 'shortcut-recording-hint'), false);
    assert.deepEqual(await page.evaluate(() => window.seenByPage), []);
    await page.keyboard.press('x');
    assert.deepEqual(await page.evaluate(() => window.seenByPage), ['x']);

    await record(page);
    await page.keyboard.press('Alt+Space');
    await bridge.waitForCall('register_shortcut', 1);
    assert.equal(store.shortcut, 'Alt+Space');
    assert.deepEqual(await keyCaps(page), ['Alt', 'Space']);
  });

  test('the logo key as an X desktop reports it is recorded as Cmd and shown as Win', async () => {
    const store = mainStore();
    const { page, bridge } = await openMain(store);
    // WebKitGTK's keys: the logo key is "Super" and metaKey stays false.
    const key = (type, init) => page.evaluate(([type, init]) => window.dispatchEvent(new KeyboardEvent(type, init)), [type, init]);
    await record(page);
    await key('keydown', { key: 'Super', code: 'MetaLeft' });
    assert.equal(await shown(page, 'shortcut-recording-hint'), true);
    await key('keydown', { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    await key('keydown', { key: 'K', code: 'KeyK', shiftKey: true });
    await bridge.waitForCall('register_shortcut');
    assert.deepEqual(bridge.callsOf('register_shortcut').map((c) => c.args), [{ shortcut: 'Cmd+Shift+K' }]);
    assert.equal(store.shortcut, 'Cmd+Shift+K');
    assert.deepEqual(await keyCaps(page), ['Win', 'Shift', 'K']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#shortcut-display .kbd--mod').length), 2);
    assert.equal(await text(page, 'shortcut-hint'), 'Press Win Shift K to start');
    await key('keyup', { key: 'K', code: 'KeyK', shiftKey: true });
    await key('keyup', { key: 'Super', code: 'MetaLeft' });

    // The next recording starts with nothing held.
    await record(page);
    await key('keydown', { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    await key('keydown', { key: 'J', code: 'KeyJ', ctrlKey: true });
    await bridge.waitForCall('register_shortcut', 1);
    assert.equal(store.shortcut, 'Ctrl+J');
  });

  test('a modifier released alone, or a click, cancels and shows the shortcut again', async () => {
    const store = mainStore({ shortcut: 'Ctrl+Shift+K' });
    const { page, bridge } = await openMain(store);
    await record(page);
    await page.keyboard.down('Control');
    await page.keyboard.up('Control');
    await waitUntil(page, () => document.getElementById('shortcut-recording-hint').hidden);
    assert.deepEqual(await keyCaps(page), ['Ctrl', 'Shift', 'K']);
    await record(page);
    await page.click('#shortcut-display');
    assert.deepEqual(await keyCaps(page), ['Ctrl', 'Shift', 'K']);
    assert.equal(await page.evaluate(() => document.getElementById('shortcut-display').style.borderColor), 'rgb(42, 42, 56)');
    // no longer recording: keys reach the page again
    await page.keyboard.press('Control+Shift+J');
    assert.equal(bridge.callsOf('set_shortcut').length, 0);
  });

  test('Reset while recording registers the default and leaves the stored text empty', async () => {
    const store = mainStore({ shortcut: 'Ctrl+Shift+K' });
    const { page, bridge } = await openMain(store);
    await record(page);
    await page.click('#shortcut-reset-btn');
    await bridge.waitForCall('set_shortcut', 1);
    assert.deepEqual(
      bridge.calls.filter((c) => c.cmd.endsWith('_shortcut') && c.cmd !== 'get_shortcut').map((c) => [c.cmd, c.args.shortcut]),
      [
        ['set_shortcut', 'Alt+Shift+S'],
        ['register_shortcut', 'Alt+Shift+S'],
        ['set_shortcut', ''],
      ],
    );
    assert.equal(store.shortcut, '');
    assert.equal(await shown(page, 'shortcut-recording-hint'), false);
    assert.deepEqual(await keyCaps(page), ['Alt', 'Shift', 'S']);
    // keys no longer recorded
    await page.keyboard.press('Control+Shift+L');
    assert.equal(bridge.callsOf('set_shortcut').length, 2);
  });

  test('a combination that cannot be registered gives way to the previous one', async () => {
    const cases = [
      // stored text before, and what is shown and registered again
      ['Ctrl+Shift+K', 'Ctrl+Shift+K'],
      ['', 'Alt+Shift+S'],
    ];
    for (const [stored, previous] of cases) {
      const store = mainStore({ shortcut: stored });
      const { page, bridge } = await openMain(store, {
        register_shortcut: ({ shortcut }) => {
          if (shortcut === 'Ctrl+Shift+J') throw 'Failed to register shortcut: the combination is held by another program';
          return null;
        },
      });
      await record(page);
      await page.keyboard.press('Control+Shift+J');
      await bridge.waitForCall('register_shortcut', 1);
      assert.deepEqual(
        bridge.calls.filter((c) => ['set_shortcut', 'register_shortcut'].includes(c.cmd)).map((c) => [c.cmd, c.args.shortcut]),
        [
          ['set_shortcut', 'Ctrl+Shift+J'],
          ['register_shortcut', 'Ctrl+Shift+J'],
          ['set_shortcut', stored],
          ['register_shortcut', previous],
        ],
        stored,
      );
      assert.equal(store.shortcut, stored);
      await waitUntil(page, (caps) => document.getElementById('shortcut-display').dataset.shortcut === caps, previous);
      assert.deepEqual(await keyCaps(page), previous.split('+'));
      assert.equal(await text(page, 'shortcut-hint'), `Press ${previous.replaceAll('+', ' ')} to start`);
    }
  });

  test('a stored language outside the nineteen selects nothing and gives English', async () => {
    const { page, bridge } = await openMain(mainStore({ language: 'Klingon' }));
    assert.equal(await page.evaluate(() => document.getElementById('language-select').selectedIndex), -1);
    assert.equal(await text(page, 'open-keys-btn'), 'Manage API Keys');
    assert.equal(bridge.callsOf('set_language').length, 0);
  });

  test('changing the language keeps the counters and the shortcut in the hint line', async () => {
    const store = mainStore({
      keys: { claude: SAMPLE_KEYS.claude, openai: SAMPLE_KEYS.openai, gemini: SAMPLE_KEYS.gemini },
      shortcut: 'Ctrl+Shift+K',
      language: 'German',
    });
    const { page, bridge } = await openMain(store);
    await waitUntil(page, () => document.getElementById('open-keys-btn').textContent.endsWith('(3)'));
    assert.equal(await page.evaluate(() => document.getElementById('language-select').value), 'German');
    assert.equal(await text(page, 'open-keys-btn'), 'API-Schlüssel verwalten (3)');

    await page.selectOption('#language-select', 'French');
    await bridge.waitForCall('set_language');
    assert.equal(store.language, 'French');
    assert.equal(await text(page, 'open-keys-btn'), 'Gérer les clés API (3)');
    assert.equal(await text(page, 'shortcut-hint'), 'Appuyez sur Ctrl Shift K pour commencer');
    assert.equal(await text(page, 'keys-back-btn'), 'Retour');

    // the system default stores an empty text
    await page.selectOption('#language-select', '');
    await bridge.waitForCall('set_language', 1);
    assert.equal(store.language, '');
  });

  test('with nothing stored the web view language decides, and only a known one is stored', async () => {
    const cases = [
      ['pt-BR', 'Portuguese', 'Gerenciar chaves de API'],
      ['nb-NO', '', 'Manage API Keys'],
    ];
    for (const [locale, selected, keysButton] of cases) {
      const s = await session({ locale });
      const store = mainStore();
      const bridge = await s.load('index.html', mainCommands(store));
      await whenStarted(s.page, bridge);
      assert.equal(await s.page.evaluate(() => document.getElementById('language-select').value), selected, locale);
      assert.equal(await text(s.page, 'open-keys-btn'), keysButton, locale);
      assert.equal(bridge.callsOf('set_language').length, selected ? 1 : 0, locale);
      assert.equal(store.language, selected, locale);
      await s.close();
    }
  });
});

describe('keys pane', () => {
  async function openDialog(page) {
    await page.click('#open-keys-btn');
    await page.click('#add-provider-btn');
    await waitUntil(page, () => document.getElementById('provider-modal').classList.contains('open'));
  }
  const dialogState = (page) =>
    page.evaluate(() => {
      const input = document.getElementById('provider-modal-key');
      return {
        open: document.getElementById('provider-modal').classList.contains('open'),
        offered: [...document.getElementById('provider-modal-select').options].map((o) => o.value),
        placeholder: input.placeholder,
        value: input.value,
        type: input.type,
        save: !document.getElementById('provider-modal-save').disabled,
      };
    });

  test('the dialog validates each provider by its rule and saves the trimmed key with Enter', async () => {
    const store = mainStore({ keys: { claude: SAMPLE_KEYS.claude } });
    const { page, bridge } = await openMain(store);
    await openDialog(page);
    assert.deepEqual(await dialogState(page), {
      open: true,
      offered: ['openai', 'gemini', 'aiand'],
      placeholder: 'sk-...',
      value: '',
      type: 'password',
      save: false,
    });
    await waitUntil(page, () => document.activeElement?.id === 'provider-modal-key');

    // an Anthropic key under "openai" is taken as it is
    await page.fill('#provider-modal-key', 'sk-ant-api03-x');
    assert.equal((await dialogState(page)).save, true);

    await page.selectOption('#provider-modal-select', 'gemini');
    let state = await dialogState(page);
    assert.deepEqual([state.placeholder, state.value, state.save], ['AIza...', '', false]);
    await page.fill('#provider-modal-key', '  12345678  ');
    assert.equal((await dialogState(page)).save, false);
    await page.keyboard.press('Enter');
    await page.fill('#provider-modal-key', '  123456789  ');
    assert.equal((await dialogState(page)).save, true);

    // the toggle shows the key while the dialog is open
    await page.click('#provider-modal-toggle');
    assert.equal((await dialogState(page)).type, 'text');
    assert.equal(await text(page, 'provider-modal-toggle'), '🙈');

    await page.focus('#provider-modal-key');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => !document.getElementById('provider-modal').classList.contains('open'));
    assert.deepEqual(bridge.callsOf('set_gemini_key').map((c) => c.args), [{ key: '123456789' }]);
    state = await dialogState(page);
    assert.deepEqual([state.value, state.type], ['', 'password']);
    assert.equal(await text(page, 'provider-modal-toggle'), '👁');
    assert.deepEqual(await savedRows(page), ['Claude (Anthropic)', 'Gemini (Google)']);
  });

  test('closing the dialog in any way forgets the typed key', async () => {
    const { page } = await openMain(mainStore());
    for (const close of ['#provider-modal-close', '#provider-modal-cancel', 'backdrop']) {
      await openDialog(page);
      await page.fill('#provider-modal-key', 'sk-ant-typed-secret');
      await page.click('#provider-modal-toggle');
      if (close === 'backdrop') await page.mouse.click(5, 5);
      else await page.click(close);
      const state = await dialogState(page);
      assert.deepEqual([state.open, state.value, state.type], [false, '', 'password'], close);
      assert.equal(await page.evaluate(() => document.body.innerHTML.includes('typed-secret')), false);
      await page.click('#keys-back-btn');
    }
  });

  test('with all four keys stored Add is disabled; removing one offers only that one', async () => {
    const store = mainStore({ keys: { ...SAMPLE_KEYS } });
    const { page, bridge } = await openMain(store);
    assert.deepEqual(await savedRows(page), ['Claude (Anthropic)', 'GPT (OpenAI)', 'Gemini (Google)', 'Gemma (ai&)']);
    assert.equal(await page.evaluate(() => document.getElementById('add-provider-btn').disabled), true);
    // no stored key reaches the page's markup
    const markup = await page.content();
    for (const key of Object.values(SAMPLE_KEYS)) assert.equal(markup.includes(key), false, key);

    await page.click('#open-keys-btn');
    await page.click('.saved-provider-row[data-provider-id="openai"] .btn-ghost');
    await bridge.waitForCall('delete_openai_key');
    await waitUntil(page, () => !document.getElementById('add-provider-btn').disabled);
    assert.deepEqual(await savedRows(page), ['Claude (Anthropic)', 'Gemini (Google)', 'Gemma (ai&)']);
    assert.equal(await text(page, 'open-keys-btn'), 'Manage API Keys (3)');
    await page.click('#add-provider-btn');
    assert.deepEqual((await dialogState(page)).offered, ['openai']);
    // saved again, it goes to the end
    await page.fill('#provider-modal-key', SAMPLE_KEYS.openai);
    await page.click('#provider-modal-save');
    await waitUntil(page, () => document.getElementById('add-provider-btn').disabled);
    assert.deepEqual(await savedRows(page), ['Claude (Anthropic)', 'Gemini (Google)', 'Gemma (ai&)', 'GPT (OpenAI)']);
  });

  test('a failed save keeps the dialog open with the key; a failed remove changes nothing', async () => {
    const store = mainStore({ keys: { gemini: SAMPLE_KEYS.gemini } });
    const { page, bridge } = await openMain(store, {
      set_api_key: () => {
        throw 'Failed to save API key: disk full';
      },
      delete_gemini_key: () => {
        throw 'Failed to delete key: busy';
      },
    });
    const logged = [];
    page.on('console', (message) => logged.push(message.text()));
    await openDialog(page);
    await page.fill('#provider-modal-key', SAMPLE_KEYS.claude);
    await page.click('#provider-modal-save');
    await bridge.waitForCall('set_api_key');
    await eventually(() => logged.some((line) => line.startsWith('Failed to save key:')));
    const state = await dialogState(page);
    assert.deepEqual([state.open, state.value], [true, SAMPLE_KEYS.claude]);
    assert.deepEqual(await savedRows(page), ['Gemini (Google)']);

    await page.click('#provider-modal-cancel');
    await page.click('.saved-provider-row .btn-ghost');
    await bridge.waitForCall('delete_gemini_key');
    await eventually(() => logged.some((line) => line.startsWith('Failed to remove key:')));
    assert.deepEqual(await savedRows(page), ['Gemini (Google)']);
    assert.equal(await text(page, 'open-keys-btn'), 'Manage API Keys (1)');
    assert.ok(logged.some((line) => line.startsWith('Failed to save key:') && line.includes('disk full')), logged.join('\n'));
    assert.ok(logged.some((line) => line.startsWith('Failed to remove key:')), logged.join('\n'));
  });
});
