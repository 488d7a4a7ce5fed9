// The main page's rules that need no page: shortcut texts, language tags, key rules.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { PROVIDERS, keyAccepted } from '../src/main/keys.js';
import { formatShortcut, languageFromTag, shortcutFromKeyEvent } from '../src/main/settings.js';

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
