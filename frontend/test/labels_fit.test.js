// The main page as each of its nineteen languages is read: the document's
// language and direction, Arabic lines in right-to-left order, and every text
// whole at the main window's own size and at the 320 CSS px a text scale of
// 1.25 leaves of it: wrapped between words or fitting, never cut, ended with
// an ellipsis or broken inside a word.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { LANGUAGE_CODES } from '../src/i18n/index.js';
import {
  MAIN_VIEWPORT,
  SAMPLE_KEYS,
  historyEntry,
  mainStore,
  storedPersona,
  suiteTabs,
} from './main_fakes.js';
import { waitUntil } from './page_harness.js';
import { textFaults } from './text_faults.js';

const tabs = suiteTabs();

// The main window at its smallest, which is also what a 400 x 590 window
// shows of a page zoomed by 1.25.
const NARROW_VIEWPORT = { width: 320, height: 472 };

// Names as long as real ones get, beside texts that must stay whole.
const LONG_APP_NAME = 'Adobe Photoshop Lightroom Classic';

// Opens the history entry's dialog from its row, as a click does.
async function openHistoryEntry(page) {
  await page.click('#open-history-btn');
  await waitUntil(page, () => document.querySelectorAll('.history-table-row').length > 0);
  await page.evaluate(() => document.querySelector('.history-table-row').click());
  await waitUntil(page, () => document.getElementById('history-modal').classList.contains('open'));
}

test('no text is cut or broken inside a word in any language, in any pane or dialog, wide or narrow', async () => {
  const cut = {};
  for (const language of Object.keys(LANGUAGE_CODES)) {
    // Set up and signed in with rows in every list; then as on a first start,
    // without keys (the warning) and with the onboarding.
    const stores = [
      mainStore({
        language,
        keys: SAMPLE_KEYS,
        personas: [storedPersona()],
        history: [historyEntry({ app_name: LONG_APP_NAME })],
        account: { signed_in: true, email: 'user@example.com' },
      }),
      mainStore({ language, onboardingDone: false }),
    ];
    for (const store of stores) {
      const { page } = await tabs.openMain(store);
      if (store.history.length > 0) await openHistoryEntry(page);
      for (const viewport of [MAIN_VIEWPORT, NARROW_VIEWPORT]) {
        await page.setViewportSize(viewport);
        const texts = (await page.evaluate(textFaults)).map((text) => `${viewport.width}px: ${text}`);
        if (texts.length > 0) cut[language] = [...new Set([...(cut[language] ?? []), ...texts])];
      }
      await page.setViewportSize(MAIN_VIEWPORT);
    }
  }
  assert.deepEqual(cut, {});
});

const languageAndDirection = (page) =>
  page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);

test('the page takes the code and direction of the language shown, the system\'s too', async () => {
  for (const [language, code] of Object.entries(LANGUAGE_CODES)) {
    const { page } = await tabs.openMain(mainStore({ language }));
    assert.deepEqual(await languageAndDirection(page), [code, code === 'ar' ? 'rtl' : 'ltr'], language);
  }
  // No language stored: the system's, when it is one of ours, else English.
  for (const [locale, expected] of [
    ['ar-EG', ['ar', 'rtl']],
    ['ko-KR', ['ko', 'ltr']],
    ['tlh', ['en', 'ltr']],
  ]) {
    const tab = await tabs.open({ locale });
    const { page } = await tabs.openMain(mainStore(), {}, { tab });
    assert.deepEqual(await languageAndDirection(page), expected, locale);
    await tab.close();
  }
  // Chosen again: nothing of the last language's direction stays.
  const { page } = await tabs.openMain(mainStore({ language: 'Arabic' }));
  await page.selectOption('#language-select', 'German');
  assert.deepEqual(await languageAndDirection(page), ['de', 'ltr']);
});

// Each Arabic line reads from the right: the run of words it starts with
// (Arabic, or a Latin name) ends the line on the right, and the run it ends
// with (a Latin name with its full stop, say) ends it on the left.
test('Arabic texts read right to left with their Latin words in place, in every pane and dialog', async () => {
  const { page } = await tabs.openMain(
    mainStore({
      language: 'Arabic',
      keys: {},
      personas: [storedPersona()],
      history: [historyEntry({ app_name: LONG_APP_NAME })],
      account: { signed_in: true, email: 'user@example.com' },
      // A key name of no direction of its own at the end.
      shortcut: 'Ctrl+Shift+/',
    }),
  );
  await openHistoryEntry(page);
  // The shortcut reads left to right, in its caps and inside the hint's sentence.
  const keyOrder = await page.evaluate(() => {
    const lefts = (boxes) => boxes.map((box) => Math.round(box.getBoundingClientRect().left));
    const hint = document.getElementById('shortcut-hint');
    const words = [];
    const walker = document.createTreeWalker(hint, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const match of node.data.matchAll(/[A-Za-z/]+/g)) {
        const word = document.createRange();
        word.setStart(node, match.index);
        word.setEnd(node, match.index + match[0].length);
        words.push(word);
      }
    }
    const ascending = (list) => list.every((left, i) => i === 0 || left > list[i - 1]);
    return {
      caps: ascending(lefts([...document.querySelectorAll('#shortcut-display .kbd')])),
      hint: words.length === 3 && ascending(lefts(words)),
    };
  });
  assert.deepEqual(keyOrder, { caps: true, hint: true });
  for (const viewport of [MAIN_VIEWPORT, NARROW_VIEWPORT]) {
    await page.setViewportSize(viewport);
    const wrong = await page.evaluate(() => {
      for (const modal of document.querySelectorAll('.modal')) modal.classList.add('open');
      const arabic = (text) => /[\u0600-\u06ff]/.test(text);
      const range = document.createRange();
      const box = (node, start, end) => {
        range.setStart(node, start);
        range.setEnd(node, end);
        const rects = [...range.getClientRects()].filter((rect) => rect.width > 0);
        return rects.length === 0
          ? null
          : {
              left: Math.min(...rects.map((r) => r.left)),
              right: Math.max(...rects.map((r) => r.right)),
              middle: (rects[0].top + rects[0].bottom) / 2,
            };
      };
      const wordsOf = (element) => {
        const words = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const match of node.data.matchAll(/\S+/g)) {
            const at = box(node, match.index, match.index + match[0].length);
            if (at) words.push({ text: match[0], ...at });
          }
        }
        return words;
      };
      const line = (words, word) => words.filter((other) => Math.abs(other.middle - word.middle) < 4);
      const shown = (element) => element.getClientRects().length > 0;
      const faults = [];
      for (const element of document.querySelectorAll('[data-i18n], #shortcut-hint, #history-modal-meta')) {
        if (!shown(element) || !arabic(element.textContent)) continue;
        const words = wordsOf(element);
        // The leading and trailing runs of words of one script, on their line.
        const run = (list) => {
          const kind = arabic(list[0].text);
          const end = list.findIndex((word) => arabic(word.text) !== kind || Math.abs(word.middle - list[0].middle) > 4);
          return list.slice(0, end < 0 ? list.length : end);
        };
        const first = run(words);
        const last = run([...words].reverse());
        if (first.length === words.length) continue;
        const text = (list) => list.map((word) => word.text).join(' ');
        if (line(words, first[0]).some((other) => other.right > Math.max(...first.map((w) => w.right)) + 0.5))
          faults.push(`${element.textContent} (starts with "${text(first)}" not at the right)`);
        if (line(words, last[0]).some((other) => other.left < Math.min(...last.map((w) => w.left)) - 0.5))
          faults.push(`${element.textContent} (ends with "${text(last.reverse())}" not at the left)`);
      }
      // The user's own Latin texts read left to right, their full stop last.
      for (const element of document.querySelectorAll('.history-table-preview, .history-modal-part, .persona-row-name')) {
        const words = shown(element) ? wordsOf(element) : [];
        if (words.length < 2) continue;
        const [first, last] = [words[0], words[words.length - 1]];
        if (line(words, first).some((other) => other.left < first.left - 0.5))
          faults.push(`${element.textContent} (starts with "${first.text}" not at the left)`);
        if (line(words, last).some((other) => other.right > last.right + 0.5))
          faults.push(`${element.textContent} (ends with "${last.text}" not at the right)`);
      }
      return faults;
    });
    assert.deepEqual(wrong, [], `${viewport.width}px`);
  }
  await page.setViewportSize(MAIN_VIEWPORT);
});
