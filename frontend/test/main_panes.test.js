// The main page in Chromium: the personas pane and its editor, the history
// pane, its statistics and detail dialog, and the account section, against a
// fake native side.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  SAMPLE_KEYS,
  SIGNIN_URL,
  consoleLines,
  eventually,
  historyEntry,
  mainStore,
  pushEvent,
  shown,
  storedPersona,
  suiteTabs,
  text,
} from './main_fakes.js';
import { TINY_PNG, deferred, waitUntil } from './page_harness.js';

const tabs = suiteTabs();

const openMain = (...args) => tabs.openMain(...args);

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const MARKUP = '<b>bold</b> & <img src=x onerror="window.injected=1">';

describe('personas pane', () => {
  const rows = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('#persona-rows .persona-row')].map((row) => [
        row.querySelector('.persona-row-name').textContent,
        row.querySelector('.persona-row-match').textContent,
      ]),
    );
  const editorState = (page) =>
    page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      const select = byId('persona-model');
      return {
        open: byId('persona-modal').classList.contains('open'),
        title: byId('persona-modal-title').textContent,
        name: byId('persona-display-name').value,
        type: byId('persona-type-browser').classList.contains('draw-mode-btn--active') ? 'browser' : 'app',
        appShown: !byId('persona-app-field').hidden,
        browserShown: !byId('persona-browser-field').hidden,
        app: byId('persona-app-match').value,
        website: byId('persona-url-match').value,
        options: [...select.options].map((o) => [o.value, o.textContent]),
        model: select.selectedIndex < 0 ? null : select.value,
        documents: [...byId('persona-doc-list').querySelectorAll('.doc-filename')].map((d) => d.textContent),
        save: !byId('persona-save-btn').disabled,
      };
    });
  async function openPane(page) {
    await page.click('#open-personas-btn');
  }
  async function editRow(page, index) {
    await page.click(`#persona-rows .persona-row:nth-child(${index + 1}) .btn-ghost--edit`);
    await waitUntil(page, () => document.getElementById('persona-modal').classList.contains('open'));
  }
  const closed = (page) => waitUntil(page, () => !document.getElementById('persona-modal').classList.contains('open'));

  test('adding stores trimmed lower-case match texts with a new id and time; a website reopens as one', async () => {
    const tab = await tabs.open({ clock: new Date('2025-01-31T12:00:00Z') });
    const store = mainStore();
    const { page, bridge } = await openMain(store, {}, { tab });
    await openPane(page);
    assert.equal(await shown(page, 'persona-view-empty'), true);
    assert.equal(await text(page, 'persona-view-empty'), 'No personas yet');

    await page.click('#add-persona-btn');
    let editor = await editorState(page);
    assert.deepEqual(
      [editor.open, editor.title, editor.type, editor.appShown, editor.browserShown, editor.save],
      [true, 'Add Custom Persona', 'app', true, false, false],
    );
    // no stored key: the one option has no value
    assert.deepEqual(editor.options, [['', 'No API keys added yet']]);
    await page.fill('#persona-display-name', '  Design tool ');
    assert.equal((await editorState(page)).save, false);
    await page.fill('#persona-app-match', 'Figma ');
    assert.equal((await editorState(page)).save, true);
    await page.fill('#persona-directive', '  Speak as a designer.\n');
    await page.click('#persona-save-btn');
    await closed(page);
    const [saved] = bridge.callsOf('save_custom_persona').map((call) => call.args.persona);
    assert.match(saved.id, UUID_V4);
    assert.deepEqual(
      { ...saved, id: null },
      {
        id: null,
        display_name: 'Design tool',
        app_name_match: 'figma',
        persona_directive: 'Speak as a designer.',
        documents: [],
        model: '',
        created_at: '2025-01-31T12:00:01.000Z',
      },
    );
    assert.deepEqual(await rows(page), [['Design tool', 'app: figma']]);
    assert.equal(await shown(page, 'persona-view-empty'), false);
    assert.equal(await text(page, 'open-personas-btn'), 'Manage Personas (1)');

    // a website: the type switches the shown field, and only that field counts
    await page.click('#add-persona-btn');
    await page.fill('#persona-display-name', 'Notes');
    await page.fill('#persona-app-match', 'ignored');
    await page.click('#persona-type-browser');
    editor = await editorState(page);
    assert.deepEqual([editor.type, editor.appShown, editor.browserShown, editor.save], ['browser', false, true, false]);
    await page.fill('#persona-url-match', ' Notion');
    await page.click('#persona-save-btn');
    await closed(page);
    assert.equal(store.personas[1].app_name_match, 'browser:notion');
    assert.notEqual(store.personas[1].id, saved.id);
    assert.deepEqual(await rows(page), [
      ['Design tool', 'app: figma'],
      ['Notes', 'browser: notion'],
    ]);

    await editRow(page, 1);
    editor = await editorState(page);
    assert.deepEqual(
      [editor.title, editor.name, editor.type, editor.website, editor.app, editor.browserShown, editor.save],
      ['Edit Persona', 'Notes', 'browser', 'notion', '', true, true],
    );
    // saving again keeps the id and renews the time
    await page.clock.runFor(1234);
    await page.click('#persona-save-btn');
    await closed(page);
    assert.equal(store.personas.length, 2);
    assert.equal(store.personas[1].id, bridge.callsOf('save_custom_persona')[1].args.persona.id);
    assert.equal(store.personas[1].created_at, '2025-01-31T12:00:02.234Z');
  });

  test('a stored "browser:" alone opens as an empty website with Save disabled', async () => {
    const store = mainStore({ personas: [storedPersona({ app_name_match: 'browser:' })] });
    const { page } = await openMain(store);
    await openPane(page);
    assert.deepEqual(await rows(page), [['Acme CRM', 'browser: ']]);
    await editRow(page, 0);
    const editor = await editorState(page);
    assert.deepEqual([editor.type, editor.website, editor.app, editor.save], ['browser', '', '', false]);
  });

  test('the provider choice follows the stored keys; a provider without a key selects nothing', async () => {
    const store = mainStore({
      keys: { gemini: SAMPLE_KEYS.gemini, claude: SAMPLE_KEYS.claude },
      personas: [storedPersona({ id: 'a', model: 'gemini' }), storedPersona({ id: 'b', model: 'openai' })],
    });
    const { page, bridge } = await openMain(store);
    await openPane(page);
    await page.click('#add-persona-btn');
    let editor = await editorState(page);
    assert.deepEqual(editor.options, [
      ['claude', 'Claude (Anthropic)'],
      ['gemini', 'Gemini (Google)'],
    ]);
    assert.equal(editor.model, 'claude');
    await page.click('#persona-cancel-btn');

    await editRow(page, 0);
    assert.equal((await editorState(page)).model, 'gemini');
    await page.click('#persona-cancel-btn');
    await editRow(page, 1);
    editor = await editorState(page);
    assert.equal(editor.model, null);
    await page.click('#persona-save-btn');
    await closed(page);
    assert.equal(bridge.callsOf('save_custom_persona')[0].args.persona.model, '');
    assert.equal(store.personas[1].model, '');
  });

  test('a document is listed by its file name and read by its full path', async () => {
    const store = mainStore({
      files: { 'C:\\Docs\\Manual.pdf': 'manual text', '/home/ana/notes.md': '# notes' },
    });
    const { page, bridge } = await openMain(store);
    const logged = consoleLines(page);
    await openPane(page);
    await page.click('#add-persona-btn');
    // cancelled: nothing is read
    await page.click('#persona-attach-doc');
    await bridge.waitForCall('plugin:dialog|open');
    assert.deepEqual(bridge.callsOf('plugin:dialog|open')[0].args, {
      options: { multiple: false, directory: false, filters: [{ name: 'Document', extensions: ['pdf', 'txt', 'md'] }] },
    });
    for (const [index, path] of ['C:\\Docs\\Manual.pdf', '/home/ana/notes.md'].entries()) {
      store.chosenFile = path;
      await page.click('#persona-attach-doc');
      await bridge.waitForCall('extract_document_text', index);
    }
    assert.deepEqual(
      bridge.callsOf('extract_document_text').map((call) => call.args),
      [{ path: 'C:\\Docs\\Manual.pdf' }, { path: '/home/ana/notes.md' }],
    );
    await waitUntil(page, () => document.querySelectorAll('#persona-doc-list .doc-filename').length === 2);
    assert.deepEqual((await editorState(page)).documents, ['Manual.pdf', 'notes.md']);

    // one that cannot be read is logged and not added
    store.chosenFile = '/home/ana/gone.txt';
    await page.click('#persona-attach-doc');
    await eventually(() => logged.some((line) => line.startsWith('Failed to read document:')));
    assert.deepEqual((await editorState(page)).documents, ['Manual.pdf', 'notes.md']);

    await page.fill('#persona-display-name', 'Docs');
    await page.fill('#persona-app-match', 'reader');
    await page.click('#persona-save-btn');
    await closed(page);
    assert.deepEqual(store.personas[0].documents, [
      { name: 'Manual.pdf', text: 'manual text' },
      { name: 'notes.md', text: '# notes' },
    ]);
  });

  test('closing the editor in any way discards removed documents and other edits', async () => {
    const documents = [
      { name: 'a.txt', text: 'A' },
      { name: 'b.md', text: 'B' },
    ];
    const store = mainStore({ personas: [storedPersona({ documents })] });
    const stored = structuredClone(store.personas);
    const { page, bridge } = await openMain(store);
    await openPane(page);
    for (const close of ['#persona-cancel-btn', '#persona-modal-close', 'backdrop']) {
      await editRow(page, 0);
      await page.click('#persona-doc-list .doc-line:first-child .doc-remove');
      assert.deepEqual((await editorState(page)).documents, ['b.md'], close);
      await page.fill('#persona-display-name', 'Renamed');
      if (close === 'backdrop') await page.mouse.click(5, 5);
      else await page.click(close);
      await closed(page);
      assert.deepEqual(store.personas, stored, close);
      await editRow(page, 0);
      const editor = await editorState(page);
      assert.deepEqual([editor.name, editor.documents], ['Acme CRM', ['a.txt', 'b.md']], close);
      await page.click('#persona-cancel-btn');
    }
    assert.equal(bridge.callsOf('save_custom_persona').length, 0);
  });

  test('the editor opens at its top after an earlier edit was scrolled down', async () => {
    const documents = Array.from({ length: 12 }, (_, i) => ({ name: `notes-${i}.md`, text: 'N' }));
    const store = mainStore({ personas: [storedPersona({ documents })] });
    const { page } = await openMain(store);
    await openPane(page);
    const body = '#persona-modal .modal-body';
    const scrolled = () => page.$eval(body, (element) => element.scrollTop);
    for (const open of ['#add-persona-btn', '#persona-rows .persona-row:first-child .btn-ghost--edit']) {
      await editRow(page, 0);
      await page.$eval(body, (element) => {
        element.scrollTop = element.scrollHeight;
      });
      assert.ok((await scrolled()) > 0, 'the editor scrolls');
      await page.click('#persona-cancel-btn');
      await closed(page);
      await page.click(open);
      await waitUntil(page, () => document.getElementById('persona-modal').classList.contains('open'));
      assert.equal(await scrolled(), 0, open);
      await page.click('#persona-cancel-btn');
      await closed(page);
    }
  });

  test('names and match texts show literally', async () => {
    const store = mainStore({ personas: [storedPersona({ display_name: MARKUP, app_name_match: '<i>app</i>' })] });
    const { page } = await openMain(store);
    await openPane(page);
    assert.deepEqual(await rows(page), [[MARKUP, 'app: <i>app</i>']]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#persona-rows b, #persona-rows img, #persona-rows i').length), 0);
    await editRow(page, 0);
    assert.equal((await editorState(page)).name, MARKUP);
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });

  test('delete asks nothing and reloads; failures are logged, the list stays', async () => {
    const store = mainStore({ personas: [storedPersona({ id: 'a' }), storedPersona({ id: 'b', display_name: 'Other' })] });
    const { page, bridge } = await openMain(store, {
      delete_custom_persona: ({ id }) => {
        if (id === 'b') throw 'Failed to write personas: disk full';
        store.personas = store.personas.filter((p) => p.id !== id);
      },
      save_custom_persona: () => {
        throw 'Failed to write personas: disk full';
      },
    });
    const logged = consoleLines(page);
    await openPane(page);
    const loads = bridge.callsOf('get_custom_personas').length;
    await page.click('#persona-rows .persona-row:nth-child(2) .btn-ghost:not(.btn-ghost--edit)');
    await bridge.waitForCall('delete_custom_persona');
    assert.deepEqual(bridge.callsOf('delete_custom_persona')[0].args, { id: 'b' });
    await page.click('#persona-rows .persona-row:nth-child(1) .btn-ghost:not(.btn-ghost--edit)');
    await waitUntil(page, () => document.querySelectorAll('#persona-rows .persona-row').length === 1);
    // only the delete that worked reloaded the list
    assert.equal(bridge.callsOf('get_custom_personas').length, loads + 1);
    assert.deepEqual(await rows(page), [['Other', 'app: acme']]);
    assert.equal(await text(page, 'open-personas-btn'), 'Manage Personas (1)');

    await editRow(page, 0);
    await page.fill('#persona-directive', 'Changed');
    await page.click('#persona-save-btn');
    await eventually(() => logged.some((line) => line.startsWith('Failed to save persona:') && line.includes('disk full')));
    const editor = await editorState(page);
    assert.deepEqual([editor.open, editor.name], [true, 'Other']);
    assert.equal(await page.evaluate(() => document.getElementById('persona-directive').value), 'Changed');
  });
});

describe('history pane', () => {
  const stats = (page) =>
    page.evaluate(() => ['stat-total', 'stat-today', 'stat-avg'].map((id) => document.getElementById(id).textContent));
  const rows = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('#history-table-container .history-table-row')].map((row) => ({
        id: row.dataset.id,
        app: row.querySelector('.history-table-app').textContent,
        date: row.querySelector('.history-table-date').textContent,
        preview: row.querySelector('.history-table-preview').textContent,
      })),
    );
  async function openPane(page, bridge) {
    const loads = bridge.callsOf('get_history').length;
    if (await page.evaluate(() => document.getElementById('view-slide').classList.contains('show-history'))) {
      await page.click('#history-back-btn');
    }
    await page.click('#open-history-btn');
    await bridge.waitForCall('get_history', loads);
  }
  async function openRow(page, index) {
    await page.click(`#history-table-container .history-table-row:nth-child(${index + 1})`);
    await waitUntil(page, () => document.getElementById('history-modal').classList.contains('open'));
  }
  const hoursAgo = (now, hours) => new Date(now.getTime() - hours * 3_600_000).toISOString();

  test('statistics read "—" until the list comes, then 0, 0 and 0 for an empty one', async () => {
    const history = deferred();
    const { page, bridge } = await openMain(mainStore(), { get_history: () => history.promise });
    assert.deepEqual(await stats(page), ['—', '—', '—']);
    history.resolve([]);
    await waitUntil(page, () => document.getElementById('stat-total').textContent === '0');
    assert.deepEqual(await stats(page), ['0', '0', '0']);
    bridge.commands.get_history = () => [];
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelector('.history-table-empty') !== null);
    assert.equal(await page.evaluate(() => document.querySelector('.history-table-empty').textContent), 'No analyses yet');
  });

  test('five entries, the oldest twelve hours old, average 5.0 a day', async () => {
    const now = new Date('2025-01-31T12:00:00Z');
    const tab = await tabs.open({ clock: now, timezoneId: 'UTC' });
    const history = [0.5, 1, 2, 6, 12].map((hours, i) => historyEntry({ id: String(i), timestamp: hoursAgo(now, hours) }));
    const { page } = await openMain(mainStore({ history }), {}, { tab });
    await waitUntil(page, () => document.getElementById('stat-total').textContent === '5');
    assert.deepEqual(await stats(page), ['5', '5', '5.0']);
  });

  test('an entry counts for today by the local date, and only until local midnight', async () => {
    // 23:59:30 on 31 January in Tokyo is 14:59:30 UTC
    const now = new Date('2025-01-31T14:59:30Z');
    const tab = await tabs.open({ clock: now, timezoneId: 'Asia/Tokyo' });
    const history = [
      historyEntry({ id: 'a', timestamp: '2025-01-31T14:59:00.000Z' }), // 23:59 local
      historyEntry({ id: 'b', timestamp: '2025-01-30T15:30:00.000Z' }), // 00:30 local, the 30th in UTC
      historyEntry({ id: 'c', timestamp: '2025-01-30T14:59:50.000Z' }), // 23:59:50 local the day before
    ];
    const { page, bridge } = await openMain(mainStore({ history }), {}, { tab });
    await waitUntil(page, () => document.getElementById('stat-total').textContent === '3');
    assert.deepEqual(await stats(page), ['3', '2', '3.0']);
    // a minute later it is 1 February there: the pane reads the list anew
    await page.clock.runFor(60_000);
    await openPane(page, bridge);
    await waitUntil(page, () => document.getElementById('stat-today').textContent === '0');
    assert.deepEqual(await stats(page), ['3', '0', '3.0']);
    // a day later the oldest is two days old
    await page.clock.runFor(86_400_000);
    await openPane(page, bridge);
    await waitUntil(page, () => document.getElementById('stat-avg').textContent === '1.5');
  });

  test('a long answer is cut to one line of 100 units in its row and shown whole in the dialog', async () => {
    const answer = Array.from({ length: 10 }, (_, i) => `line ${i} `.padEnd(24, 'x')).join('\n').slice(0, 249) + '.';
    assert.equal(answer.length, 250);
    const tab = await tabs.open({ timezoneId: 'UTC' });
    const store = mainStore({ history: [historyEntry({ result_text: answer })] });
    const { page, bridge } = await openMain(store, {}, { tab });
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 1);
    const [row] = await rows(page);
    assert.deepEqual(row, {
      id: '1738332300000',
      app: 'Figma',
      date: 'Jan 31 02:05 PM',
      preview: answer.slice(0, 100).replaceAll('\n', ' '),
    });
    assert.equal(row.preview.length, 100);
    await openRow(page, 0);
    assert.equal(await text(page, 'history-modal-meta'), 'Figma — Jan 31 02:05 PM');
    const dialog = await page.evaluate(() => {
      const body = document.getElementById('history-modal-body');
      const shown = body.querySelector('.history-modal-text');
      return { images: body.querySelectorAll('img').length, text: shown.textContent, lines: shown.getClientRects()[0].height };
    });
    // no screenshot: the text alone, with its line breaks kept
    assert.equal(dialog.images, 0);
    assert.equal(dialog.text, answer);
    assert.ok(dialog.lines > 10 * 13, `height ${dialog.lines}`);

    // the close button and the backdrop close it
    await page.click('#history-modal-close');
    assert.equal(await page.evaluate(() => document.getElementById('history-modal').classList.contains('open')), false);
    await openRow(page, 0);
    await page.mouse.click(5, 5);
    assert.equal(await page.evaluate(() => document.getElementById('history-modal').classList.contains('open')), false);
  });

  test('the list carries only what the rows show; an entry is read whole when its dialog opens and let go when it closes', async () => {
    const emoji = '\u{1F600}';
    const answer = `${'a'.repeat(99)}${emoji} and the rest of a long answer`;
    const store = mainStore({
      history: [
        historyEntry({ id: 'b', result_text: answer, screenshot_base64: TINY_PNG }),
        historyEntry({ id: 'a', result_text: 'short' }),
      ],
    });
    const { page, bridge } = await openMain(store);
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 2);
    assert.ok(bridge.callsOf('get_history').every((call) => call.args.preview === 100));
    // Half a character never shows: the emoji that would pass the 100th unit is left out.
    assert.deepEqual((await rows(page)).map((row) => row.preview), ['a'.repeat(99), 'short']);
    assert.equal(bridge.callsOf('get_history_entry').length, 0);

    // The page's process collects the page's script memory when asked.
    await page.evaluate(() => {
      window.collections = 0;
      window.qvPageMemory = { collect: () => (window.collections += 1) };
    });
    await openRow(page, 0);
    assert.deepEqual(bridge.callsOf('get_history_entry').map((call) => call.args), [{ id: 'b', index: 0 }]);
    await waitUntil(page, () => document.querySelector('#history-modal-body img').complete);
    const image = await page.evaluate(() => document.querySelector('#history-modal-body img').src);
    assert.deepEqual(
      await page.evaluate(async (src) => {
        const img = document.querySelector('#history-modal-body img');
        const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
        return {
          text: document.querySelector('.history-modal-text').textContent,
          size: [img.naturalWidth, img.naturalHeight],
          base64: btoa(String.fromCharCode(...bytes)),
        };
      }, image),
      { text: answer, size: [1, 1], base64: TINY_PNG },
    );
    assert.equal(await page.evaluate(() => window.collections), 0);
    await page.click('#history-modal-close');
    assert.equal(await page.evaluate(() => document.getElementById('history-modal-body').childElementCount), 0);
    // The picture's bytes are let go with the dialog, and the page asks once for its memory back.
    assert.equal(
      await page.evaluate((src) => fetch(src).then(() => 'read', () => 'gone'), image),
      'gone',
    );
    assert.equal(await page.evaluate(() => window.collections), 1);
    // A second close finds nothing to let go.
    await page.evaluate(() => document.getElementById('history-modal-close').click());
    assert.equal(await page.evaluate(() => window.collections), 1);
  });

  test('entries with the same id open each their own; a gone entry opens nothing and its row goes', async () => {
    const store = mainStore({
      history: [historyEntry({ id: 'same', result_text: 'newer' }), historyEntry({ id: 'same', result_text: 'older' })],
    });
    const { page, bridge } = await openMain(store);
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 2);
    for (const [index, expected] of [[1, 'older'], [0, 'newer']]) {
      await openRow(page, index);
      assert.equal(await page.evaluate(() => document.querySelector('.history-modal-text').textContent), expected);
      await page.click('#history-modal-close');
    }

    // Cleared elsewhere since the list was read.
    store.history = [];
    const loads = bridge.callsOf('get_history').length;
    await page.click('#history-table-container .history-table-row:nth-child(1)');
    await bridge.waitForCall('get_history', loads);
    await waitUntil(page, () => document.querySelector('.history-table-empty') !== null);
    assert.equal(await page.evaluate(() => document.getElementById('history-modal').classList.contains('open')), false);
  });

  test('only the last row clicked opens, none after Clear all, and a failed read opens nothing', async () => {
    const store = mainStore({ history: [historyEntry({ id: 'b', result_text: 'B' }), historyEntry({ id: 'a', result_text: 'A' })] });
    const slow = deferred();
    const { page, bridge } = await openMain(store, {
      get_history_entry: async ({ id }) => {
        if (id === 'b') await slow.promise;
        return store.history.find((entry) => entry.id === id);
      },
    });
    const logged = consoleLines(page);
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 2);
    const open = () => page.evaluate(() => document.getElementById('history-modal').classList.contains('open'));

    // The first click's entry comes after the second's: the second stays.
    await page.click('#history-table-container .history-table-row:nth-child(1)');
    await bridge.waitForCall('get_history_entry');
    await openRow(page, 1);
    slow.resolve();
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await page.evaluate(() => document.querySelector('.history-modal-text').textContent), 'A');
    await page.click('#history-modal-close');

    // An entry asked for before Clear all does not open after it.
    const later = deferred();
    bridge.commands.get_history_entry = () => later.promise;
    await page.click('#history-table-container .history-table-row:nth-child(1)');
    await bridge.waitForCall('get_history_entry', 2);
    await page.click('#clear-history-btn');
    await waitUntil(page, () => document.querySelector('.history-table-empty') !== null);
    later.resolve(historyEntry({ id: 'b' }));
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await open(), false);

    store.history = [historyEntry({ id: 'c' })];
    bridge.commands.get_history_entry = () => {
      throw 'Lock poisoned';
    };
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 1);
    await page.click('#history-table-container .history-table-row:nth-child(1)');
    await eventually(() => logged.some((line) => line.includes('Lock poisoned')));
    assert.equal(await open(), false);
  });

  test('the date follows the interface language', async () => {
    const tab = await tabs.open({ timezoneId: 'UTC' });
    const store = mainStore({ language: 'German', history: [historyEntry()] });
    const { page, bridge } = await openMain(store, {}, { tab });
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 1);
    const expected = await page.evaluate(() => {
      const date = new Date('2025-01-31T14:05:00.000Z');
      return `${date.toLocaleDateString('de', { month: 'short', day: 'numeric' })} ${date.toLocaleTimeString('de', { hour: '2-digit', minute: '2-digit' })}`;
    });
    assert.equal((await rows(page))[0].date, expected);
    assert.match(expected, /^31\. Jan\.? 14:05$/);
  });

  test('the screenshot opens the viewer with its natural size, or its drawn size when it has none', async () => {
    const store = mainStore({
      history: [
        historyEntry({ id: 'png', screenshot_base64: TINY_PNG }),
        historyEntry({ id: 'broken', screenshot_base64: 'bm90IGEgcGljdHVyZQ==' }),
        historyEntry({ id: 'not base64', screenshot_base64: '%% not base64 %%', result_text: 'Still shown.' }),
      ],
    });
    let fail = false;
    const { page, bridge } = await openMain(store, {
      open_image_viewer: () => {
        if (fail) throw 'Lock poisoned';
        return null;
      },
    });
    const logged = consoleLines(page);
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 3);
    await openRow(page, 0);
    const image = await page.evaluate(() => {
      const img = document.querySelector('#history-modal-body img');
      return {
        className: img.className,
        blob: img.src.startsWith('blob:'),
        title: img.title,
        cursor: getComputedStyle(img).cursor,
        first: img === document.getElementById('history-modal-body').firstElementChild,
      };
    });
    assert.deepEqual(image, {
      className: 'history-modal-screenshot',
      blob: true,
      title: 'Click to view full size',
      cursor: 'zoom-in',
      first: true,
    });
    await waitUntil(page, () => document.querySelector('#history-modal-body img').complete);
    await page.click('#history-modal-body img');
    await bridge.waitForCall('open_image_viewer');
    assert.deepEqual(bridge.callsOf('open_image_viewer')[0].args, { base64Image: TINY_PNG, imgWidth: 1, imgHeight: 1 });

    await page.click('#history-modal-close');
    await openRow(page, 1);
    await waitUntil(page, () => document.querySelector('#history-modal-body img').complete);
    const drawn = await page.evaluate(() => {
      const img = document.querySelector('#history-modal-body img');
      return [img.naturalWidth, img.width, img.height];
    });
    assert.equal(drawn[0], 0);
    assert.ok(drawn[1] > 0);
    fail = true;
    // drawn without height, so the text covers it: clicked from script
    await page.evaluate(() => document.querySelector('#history-modal-body img').click());
    await bridge.waitForCall('open_image_viewer', 1);
    assert.deepEqual(bridge.callsOf('open_image_viewer')[1].args, {
      base64Image: 'bm90IGEgcGljdHVyZQ==',
      imgWidth: drawn[1],
      imgHeight: drawn[2],
    });
    await eventually(() => logged.some((line) => line.includes('Lock poisoned')));
    assert.equal(await page.evaluate(() => document.getElementById('history-modal').classList.contains('open')), true);

    // A screenshot that is not even base64 shows as a broken picture beside its answer.
    await page.click('#history-modal-close');
    await openRow(page, 2);
    await waitUntil(page, () => document.querySelector('#history-modal-body img').complete);
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelector('#history-modal-body img').naturalWidth,
        document.querySelector('.history-modal-text').textContent,
      ]),
      [0, 'Still shown.'],
    );
  });

  test('markup in an app name or an answer shows literally', async () => {
    const store = mainStore({ history: [historyEntry({ app_name: MARKUP, result_text: `${MARKUP}\n<script>x</script>` })] });
    const { page, bridge } = await openMain(store);
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 1);
    const [row] = await rows(page);
    assert.equal(row.app, MARKUP);
    assert.equal(row.preview, `${MARKUP} <script>x</script>`);
    await openRow(page, 0);
    assert.ok((await text(page, 'history-modal-meta')).startsWith(`${MARKUP} — `));
    assert.equal(
      await page.evaluate(() => document.querySelector('.history-modal-text').textContent),
      `${MARKUP}\n<script>x</script>`,
    );
    assert.equal(
      await page.evaluate(
        () => document.querySelectorAll('#history-table-container b, #history-modal b, img, script:not([src])').length,
      ),
      0,
    );
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });

  test('the pane reads the list each time it opens; Clear all empties it without asking', async () => {
    const store = mainStore({ history: [historyEntry({ id: 'a' })] });
    const { page, bridge } = await openMain(store, {
      clear_history: () => {
        if (store.clearFails) throw 'Failed to write history: disk full';
        store.history = [];
      },
    });
    await waitUntil(page, () => document.getElementById('open-history-btn').textContent === 'View History (1)');
    // recorded meanwhile by the overlay
    store.history = [historyEntry({ id: 'b' }), historyEntry({ id: 'a' })];
    await openPane(page, bridge);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 2);
    assert.deepEqual((await rows(page)).map((row) => row.id), ['b', 'a']);
    assert.equal(await text(page, 'open-history-btn'), 'View History (2)');
    assert.equal((await stats(page))[0], '2');

    store.clearFails = true;
    await page.click('#clear-history-btn');
    await bridge.waitForCall('clear_history');
    assert.deepEqual((await rows(page)).map((row) => row.id), ['b', 'a']);
    store.clearFails = false;
    await page.click('#clear-history-btn');
    await waitUntil(page, () => document.querySelector('.history-table-empty') !== null);
    assert.deepEqual(await stats(page), ['0', '0', '0']);
    assert.equal(await text(page, 'open-history-btn'), 'View History');
  });

  test('a list read before Clear all and answered after it does not come back', async () => {
    const store = mainStore({ history: [historyEntry()] });
    const { page, bridge } = await openMain(store);
    await waitUntil(page, () => document.getElementById('stat-total').textContent === '1');
    const late = deferred();
    bridge.commands.get_history = () => late.promise;
    await page.click('#open-history-btn');
    await bridge.waitForCall('get_history', 1);
    await page.click('#clear-history-btn');
    await waitUntil(page, () => document.getElementById('stat-total').textContent === '0');
    late.resolve([historyEntry()]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await text(page, 'stat-total'), '0');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.history-table-row').length), 0);
  });

  test('a failed load changes nothing, not even what an earlier load answers after it', async () => {
    const store = mainStore({ history: [historyEntry({ id: 'b' }), historyEntry({ id: 'a' })] });
    const first = deferred();
    let loads = 0;
    const { page, bridge } = await openMain(store, {
      get_history: async () => {
        loads += 1;
        if (loads === 1) return first.promise;
        throw 'Lock poisoned';
      },
    });
    await bridge.waitForCall('get_history');
    // The pane's own load fails while the start's is still on its way.
    await openPane(page, bridge);
    assert.deepEqual(await stats(page), ['—', '—', '—']);
    first.resolve(store.history);
    await waitUntil(page, () => document.querySelectorAll('.history-table-row').length === 2);
    assert.equal((await stats(page))[0], '2');
    assert.equal(await text(page, 'open-history-btn'), 'View History (2)');

    // Failing again later keeps the rows, the figures and the counter.
    await openPane(page, bridge);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual((await rows(page)).map((row) => row.id), ['b', 'a']);
    assert.equal((await stats(page))[0], '2');
    assert.equal(await text(page, 'open-history-btn'), 'View History (2)');
  });
});

describe('account panel', () => {
  const panel = (page) =>
    page.evaluate(() => ({
      signedOut: !document.getElementById('account-signed-out').hidden,
      signedIn: !document.getElementById('account-signed-in').hidden,
      email: document.getElementById('account-email').textContent,
      noKeyNotice: !document.getElementById('warning-banner').hidden,
      devRow: !document.getElementById('dev-paste-row').hidden,
    }));

  test('a sign-in from outside the page shows with its address; signing out brings the notice back', async () => {
    const store = mainStore();
    const { page, bridge } = await openMain(store);
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    assert.deepEqual(await panel(page), { signedOut: true, signedIn: false, email: '', noKeyNotice: true, devRow: false });

    // the browser handed the link to the program, which says so
    store.account = { signed_in: true, email: 'ana@example.com' };
    await pushEvent(page, 'auth-changed');
    await waitUntil(page, () => !document.getElementById('account-signed-in').hidden);
    assert.deepEqual(await panel(page), {
      signedOut: false,
      signedIn: true,
      email: 'ana@example.com',
      noKeyNotice: false,
      devRow: false,
    });
    assert.equal(
      await page.evaluate(() => document.querySelector('#account-signed-in .account-who').textContent),
      'Signed in as ana@example.com',
    );

    await page.click('#signout-btn');
    await bridge.waitForCall('sign_out');
    await waitUntil(page, () => !document.getElementById('account-signed-out').hidden);
    assert.deepEqual(await panel(page), { signedOut: true, signedIn: false, email: '', noKeyNotice: true, devRow: false });
  });

  test('a signed-in status without an address shows an empty one', async () => {
    const { page } = await openMain(mainStore({ account: { signed_in: true, email: null } }));
    await waitUntil(page, () => !document.getElementById('account-signed-in').hidden);
    const shownPanel = await panel(page);
    assert.deepEqual([shownPanel.signedOut, shownPanel.signedIn, shownPanel.email], [false, true, '']);
  });

  test('focus asks for the status only while signed in', async () => {
    const store = mainStore();
    const { page, bridge } = await openMain(store);
    await waitUntil(page, () => !document.getElementById('warning-banner').hidden);
    const asked = () => bridge.callsOf('get_account_status').length;
    const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const before = asked();
    await focus();
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(asked(), before);

    store.account = { signed_in: true, email: 'ana@example.com' };
    await pushEvent(page, 'auth-changed');
    await waitUntil(page, () => !document.getElementById('account-signed-in').hidden);
    // the session ended while the window was away
    store.account = { signed_in: false, email: null };
    await focus();
    await waitUntil(page, () => !document.getElementById('account-signed-out').hidden);
    assert.equal(asked(), before + 2);
  });

  test('Sign in opens the sign-in page in the browser, and nothing without an address', async () => {
    const cases = [
      ['an address', () => SIGNIN_URL, [{ url: SIGNIN_URL }]],
      ['an empty one', () => '', []],
      [
        'a failure',
        () => {
          throw 'no sign-in service';
        },
        [],
      ],
    ];
    for (const [name, signinUrl, opened] of cases) {
      const { page, bridge } = await openMain(mainStore(), { get_signin_url: signinUrl });
      await page.click('#signin-btn');
      await bridge.waitForCall('get_signin_url');
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepEqual(bridge.callsOf('open_external_url').map((call) => call.args), opened, name);
      assert.equal((await panel(page)).signedOut, true, name);
    }
  });

  test('the development row shows only in a development build', async () => {
    for (const [name, dev, shownRow] of [
      ['this build', () => false, false],
      [
        'unanswered',
        () => {
          throw 'Command is_dev_build not found';
        },
        false,
      ],
      ['a development build', () => true, true],
    ]) {
      const { page, bridge } = await openMain(mainStore(), { is_dev_build: dev });
      await bridge.waitForCall('is_dev_build');
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.equal((await panel(page)).devRow, shownRow, name);
    }
  });

  test('a pasted link is stored and the panel refreshed; a refused one is logged and alerted', async () => {
    const store = mainStore();
    const refusal = 'URL is missing id_token or refresh_token.';
    const { page, bridge } = await openMain(store, {
      is_dev_build: () => true,
      store_auth_from_url: ({ url }) => {
        if (!url.includes('refresh_token=')) throw refusal;
        store.account = { signed_in: true, email: 'dev@example.com' };
      },
    });
    const logged = consoleLines(page);
    await waitUntil(page, () => !document.getElementById('dev-paste-row').hidden);
    await page.evaluate(() => {
      window.alerted = [];
      window.alert = (message) => window.alerted.push(message);
    });
    await page.fill('#dev-paste-input', '   ');
    await page.click('#dev-paste-btn');
    await page.fill('#dev-paste-input', ' quorvane://auth?id_token=x ');
    await page.click('#dev-paste-btn');
    await bridge.waitForCall('store_auth_from_url');
    assert.deepEqual(bridge.callsOf('store_auth_from_url')[0].args, { url: 'quorvane://auth?id_token=x' });
    await waitUntil(page, () => window.alerted.length === 1);
    assert.deepEqual(await page.evaluate(() => window.alerted), [refusal]);
    await eventually(() => logged.some((line) => line.startsWith('paste auth failed') && line.includes(refusal)));
    assert.equal(await page.evaluate(() => document.getElementById('dev-paste-input').value), ' quorvane://auth?id_token=x ');

    await page.fill('#dev-paste-input', 'quorvane://auth?id_token=x&refresh_token=y');
    await page.click('#dev-paste-btn');
    await waitUntil(page, () => !document.getElementById('account-signed-in').hidden);
    assert.equal(await page.evaluate(() => document.getElementById('dev-paste-input').value), '');
    assert.equal(await text(page, 'account-email'), 'dev@example.com');
  });
});

describe('dialogs', () => {
  // Each dialog with what a user types or selects in it, and how its edit is read back.
  const dialogs = [
    {
      name: 'key dialog',
      modal: 'provider-modal',
      field: '#provider-modal-key',
      async open(page) {
        await page.click('#open-keys-btn');
        await page.click('#add-provider-btn');
        await page.fill(this.field, 'sk-ant-typed-key');
      },
      edit: (page) => page.$eval('#provider-modal-key', (input) => input.value),
      kept: 'sk-ant-typed-key',
    },
    {
      name: 'persona editor',
      modal: 'persona-modal',
      field: '#persona-display-name',
      async open(page) {
        await page.click('#open-personas-btn');
        await page.click('#persona-rows .persona-row:first-child .btn-ghost--edit');
        await page.fill(this.field, 'Renamed persona');
      },
      edit: (page) => page.$eval('#persona-display-name', (input) => input.value),
      kept: 'Renamed persona',
    },
    {
      name: 'history detail',
      modal: 'history-modal',
      field: '.history-modal-text',
      async open(page) {
        await page.click('#open-history-btn');
        await page.click('#history-table-container .history-table-row:first-child');
      },
      edit: (page) => page.$eval('.history-modal-text', (text) => text.textContent),
      kept: 'The button is misaligned.',
      selected: (page) => page.evaluate(() => String(getSelection()).length),
    },
  ];
  // What a drag selected in a field.
  const selectedInField = (page, field) => page.$eval(field, (input) => input.selectionEnd - input.selectionStart);
  const isOpen = (page, modal) => page.$eval(`#${modal}`, (element) => element.classList.contains('open'));

  async function drag(page, from, to) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
    await page.mouse.move(to.x, to.y);
    await page.mouse.up();
  }
  const middle = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
  const backdrop = { x: 5, y: 5 };

  for (const dialog of dialogs) {
    test(`the ${dialog.name} closes on the backdrop only when pressed and released there`, async () => {
      const store = mainStore({ personas: [storedPersona()], history: [historyEntry()] });
      const { page } = await openMain(store);
      await dialog.open(page);
      await waitUntil(page, (modal) => document.getElementById(modal).classList.contains('open'), dialog.modal);
      const field = middle(await page.locator(dialog.field).boundingBox());
      const box = middle(await page.locator(`#${dialog.modal} .modal-box`).boundingBox());

      // a selection from the field to outside the box
      await drag(page, field, backdrop);
      const selected = await (dialog.selected?.(page) ?? selectedInField(page, dialog.field));
      assert.ok(selected > 0, 'the drag selected text');
      assert.equal(await isOpen(page, dialog.modal), true);
      assert.equal(await dialog.edit(page), dialog.kept);
      // a press outside the box released inside it
      await drag(page, backdrop, box);
      assert.equal(await isOpen(page, dialog.modal), true);
      assert.equal(await dialog.edit(page), dialog.kept);

      await page.mouse.click(backdrop.x, backdrop.y);
      assert.equal(await isOpen(page, dialog.modal), false);
    });
  }
});
