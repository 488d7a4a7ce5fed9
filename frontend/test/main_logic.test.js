// The main page's rules that need no page: shortcut texts, language tags, key
// rules, persona match texts and document names, history previews and statistics.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { historyPreview, historyStats } from '../src/main/history.js';
import { PROVIDERS, keyAccepted } from '../src/main/keys.js';
import { documentName, matchLine, splitMatch, storedMatch } from '../src/main/personas.js';
import { KeyRecorder, formatShortcut, languageFromTag, shortcutFromKeyEvent } from '../src/main/settings.js';

describe('formatShortcut', () => {
  test('names the key caps', () => {
    const cases = [
      ['Alt+Shift+S', 'Alt Shift S'],
      ['Ctrl+Shift+K', 'Ctrl Shift K'],
      ['Alt+Space', 'Alt Space'],
      ['cmd+space', 'Win Space'],
      ['Super+k', 'Win K'],
      ['control+option+x', 'Ctrl Alt X'],
      ['CTRL+SHIFT+F5', 'Ctrl Shift F5'],
      ['Ctrl+ArrowUp', 'Ctrl ArrowUp'],
      ['Ctrl+é', 'Ctrl É'],
      // a piece that is no name stays as it is
      ['Ctrl+constructor', 'Ctrl constructor'],
      ['', ''],
    ];
    for (const [text, caps] of cases) assert.equal(formatShortcut(text), caps, text);
  });
});

describe('shortcutFromKeyEvent', () => {
  const press = (key, held = '') => ({
    key,
    metaKey: held.includes('m'),
    ctrlKey: held.includes('c'),
    altKey: held.includes('a'),
    shiftKey: held.includes('s'),
  });

  test('modifiers in the order Cmd, Ctrl, Alt, Shift, then the key', () => {
    const cases = [
      [press('k', 'cs'), 'Ctrl+Shift+K'],
      [press('K', 'sc'), 'Ctrl+Shift+K'],
      [press(' ', 'a'), 'Alt+Space'],
      [press('x', 'msac'), 'Cmd+Ctrl+Alt+Shift+X'],
      [press('F5', 'c'), 'Ctrl+F5'],
      [press('ArrowUp', 'a'), 'Alt+ArrowUp'],
      [press('Enter', 'm'), 'Cmd+Enter'],
      [press('$', 'cs'), 'Ctrl+Shift+$'],
    ];
    for (const [event, shortcut] of cases) assert.equal(shortcutFromKeyEvent(event), shortcut, shortcut);
  });

  test('a key without a modifier, or a modifier alone, is no shortcut yet', () => {
    const cases = [
      press('F5'),
      press('k'),
      press(' '),
      press('Control', 'c'),
      press('Shift', 'cs'),
      press('Alt', 'a'),
      press('Meta', 'm'),
    ];
    for (const event of cases) assert.equal(shortcutFromKeyEvent(event), null, JSON.stringify(event));
  });
});

describe('KeyRecorder', () => {
  const down = (key, held = '') => ({ type: 'down', key, ...modifierFlags(held) });
  const up = (key, held = '') => ({ type: 'up', key, ...modifierFlags(held) });
  function modifierFlags(held) {
    return { metaKey: held.includes('m'), ctrlKey: held.includes('c'), altKey: held.includes('a'), shiftKey: held.includes('s') };
  }
  // What a recording makes of the presses: the text it stores, "cancelled"
  // when a released modifier ends it, "recording" while it goes on.
  function outcome(steps) {
    const recorder = new KeyRecorder();
    for (const step of steps) {
      if (step.type === 'down') {
        const shortcut = recorder.down(step);
        if (shortcut) return shortcut;
      } else if (recorder.up(step)) {
        return 'cancelled';
      }
    }
    return 'recording';
  }

  test('the logo key of an X desktop (metaKey false) is recorded as Cmd', () => {
    const cases = [
      ['Super+S', [down('Super'), down('s')], 'Cmd+S'],
      ['Super+Shift+K', [down('Super'), down('Shift', 's'), down('K', 's')], 'Cmd+Shift+K'],
      ['Shift+Super+K', [down('Shift', 's'), down('Super', 's'), down('K', 's')], 'Cmd+Shift+K'],
      ['Ctrl+Super+K', [down('Control', 'c'), down('Super', 'c'), down('k', 'c')], 'Cmd+Ctrl+K'],
      ['Super alone', [down('Super'), down('Super')], 'recording'],
      ['Super released', [down('Super'), up('Super')], 'cancelled'],
      ['OS+Alt+X', [down('OS'), down('Alt', 'a'), down('x', 'a')], 'Cmd+Alt+X'],
      ['Meta without metaKey', [down('Meta'), down('Enter')], 'Cmd+Enter'],
      ['Meta in a browser', [down('Meta', 'm'), down('Enter', 'm')], 'Cmd+Enter'],
      ['a release in between', [down('Control', 'c'), down('Super', 'c'), up('Super', 'c')], 'cancelled'],
      // a modifier without a name in a shortcut text is never left out
      ['Hyper+Ctrl+K', [down('Hyper'), down('Control', 'c'), down('k', 'c')], 'recording'],
      ['AltGraph+Shift+K', [down('AltGraph'), down('Shift', 's'), down('K', 's')], 'recording'],
      ['F5 alone', [down('F5')], 'recording'],
      ['Ctrl+Shift+K', [down('Control', 'c'), down('Shift', 'cs'), down('K', 'cs')], 'Ctrl+Shift+K'],
      ['x released', [down('x'), up('x')], 'recording'],
    ];
    for (const [name, steps, expected] of cases) assert.equal(outcome(steps), expected, name);
  });
});

describe('languageFromTag', () => {
  test('the primary language among the nineteen, or nothing', () => {
    const cases = [
      ['pt-BR', 'Portuguese'],
      ['pt-br', 'Portuguese'],
      ['PT', 'Portuguese'],
      ['en-US', 'English'],
      ['zh-Hans-CN', 'Chinese'],
      ['no', 'Norwegian'],
      ['nb-NO', ''],
      ['', ''],
      [undefined, ''],
      ['constructor', ''],
    ];
    for (const [tag, name] of cases) assert.equal(languageFromTag(tag), name, String(tag));
  });
});

describe('key rules', () => {
  test('providers in their order with their labels', () => {
    assert.deepEqual(
      PROVIDERS.map((p) => [p.id, p.label]),
      [
        ['claude', 'Claude (Anthropic)'],
        ['openai', 'GPT (OpenAI)'],
        ['gemini', 'Gemini (Google)'],
        ['aiand', 'Gemma (ai&)'],
      ],
    );
  });

  test('each provider takes the keys its vendor hands out, after trimming', () => {
    const cases = [
      ['claude', 'sk-ant-api03-x', true],
      ['claude', '  sk-ant-api03-x \n', true],
      ['claude', 'sk-proj-x', false],
      ['claude', 'SK-ANT-x', false],
      ['openai', 'sk-proj-x', true],
      // an Anthropic key begins with the OpenAI prefix
      ['openai', 'sk-ant-api03-x', true],
      ['aiand', 'sk-ant-api03-x', true],
      ['aiand', 'sk-', true],
      ['openai', 'pk-x', false],
      ['gemini', '12345678', false],
      ['gemini', '123456789', true],
      ['gemini', '  12345678  ', false],
      ['gemini', ' 123456789 ', true],
      ['claude', '', false],
      ['nobody', 'sk-ant-x', false],
    ];
    for (const [id, key, accepted] of cases) assert.equal(keyAccepted(id, key), accepted, `${id} ${key}`);
  });
});

describe('persona match texts', () => {
  test('a stored text, its row line and the editor fields it opens as', () => {
    const cases = [
      ['figma', 'app: figma', { type: 'app', text: 'figma' }],
      ['browser:notion', 'browser: notion', { type: 'browser', text: 'notion' }],
      ['browser:', 'browser: ', { type: 'browser', text: '' }],
      // only the lower-case prefix marks a website
      ['Browser:x', 'app: Browser:x', { type: 'app', text: 'Browser:x' }],
      ['', 'app: ', { type: 'app', text: '' }],
    ];
    for (const [stored, line, fields] of cases) {
      assert.equal(matchLine(stored), line, stored);
      assert.deepEqual(splitMatch(stored), fields, stored);
    }
  });

  test('what the editor stores: trimmed and lower case, websites prefixed', () => {
    const cases = [
      ['app', 'Figma ', 'figma'],
      ['browser', ' Notion', 'browser:notion'],
      ['app', 'ÉDITEUR', 'éditeur'],
      ['browser', '', 'browser:'],
    ];
    for (const [type, typed, stored] of cases) assert.equal(storedMatch(type, typed), stored, typed);
  });

  test('a document is named by the last part of its path on either system', () => {
    const cases = [
      ['C:\\Docs\\Manual.pdf', 'Manual.pdf'],
      ['/home/ana/notes.md', 'notes.md'],
      ['/home/ana\\mixed/odd\\name.txt', 'name.txt'],
      ['plain.txt', 'plain.txt'],
      ['/folder/', ''],
    ];
    for (const [path, name] of cases) assert.equal(documentName(path), name, path);
  });
});

describe('history', () => {
  test('the preview is the first 100 UTF-16 units on one line', () => {
    const long = 'a\nb'.repeat(60);
    assert.equal(historyPreview(long), long.slice(0, 100).replaceAll('\n', ' '));
    assert.equal(historyPreview(long).length, 100);
    assert.equal(historyPreview('short\n\nanswer'), 'short  answer');
    // a character outside the basic plane counts as two units
    assert.equal(historyPreview(`${'x'.repeat(98)}😀tail`), `${'x'.repeat(98)}😀`);
  });

  test('statistics: total, today by the local date, average per day of at least one day', () => {
    const now = new Date(2025, 0, 31, 12, 0, 0);
    const at = (hoursAgo) => ({ timestamp: new Date(now.getTime() - hoursAgo * 3_600_000).toISOString() });
    const cases = [
      ['empty', [], { total: '0', today: '0', avg: '0' }],
      ['oldest twelve hours old', [0.5, 1, 2, 6, 12].map(at), { total: '5', today: '5', avg: '5.0' }],
      ['two over a day and a half', [1, 36].map(at), { total: '2', today: '1', avg: '1.3' }],
      ['one over ten days', [240].map(at), { total: '1', today: '0', avg: '0.1' }],
      // a clock set back: still at least one day
      ['recorded in the future', [-48].map(at), { total: '1', today: '0', avg: '1.0' }],
      // the oldest time decides, wherever it stands in the list
      ['out of order', [48, 1].map(at), { total: '2', today: '1', avg: '1.0' }],
    ];
    for (const [name, entries, stats] of cases) assert.deepEqual(historyStats(entries, now), stats, name);
  });
});
