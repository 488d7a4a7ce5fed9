// Every text the pages show, in each language the interface offers, drawn with
// the fonts of the machine the tests run on: no character may come out as the
// missing-glyph box.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { LANGUAGE_CODES, TRANSLATIONS } from '../src/i18n/index.js';
import { formatHistoryDate } from '../src/main/history.js';
import { mainStore, suiteTabs } from './main_fakes.js';
import { overlayCommands } from './overlay_fakes.js';
import { openSession } from './page_harness.js';

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), '..');

// What a text draws: blanks and invisible format characters (the letter mark
// in an Arabic date) draw nothing.
const drawn = (texts) => [...new Set(texts.join(''))].filter((c) => !/[\s\p{Cf}]/u.test(c));

// Dates as the history pane shows them: each month, a morning and an evening.
const dates = (code) =>
  Array.from({ length: 12 }, (_, month) =>
    ['T09:05:00', 'T21:45:00'].map((time) => formatHistoryDate(`2025-${String(month + 1).padStart(2, '0')}-28${time}`, code)),
  ).flat();

// Characters the pages' markup and modules hold besides the translations
// (the dialogs' ✕, the key toggle's 👁, the warning's ⚠, ...).
function pageSourceTexts() {
  const sources = ['index.html', 'overlay.html', 'image_viewer.html'].map((f) => join(FRONTEND, f));
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? (entry.name === 'i18n' ? [] : walk(join(dir, entry.name))) : [join(dir, entry.name)],
    );
  sources.push(...walk(join(FRONTEND, 'src')).filter((f) => f.endsWith('.js')));
  return sources.map((f) => [...readFileSync(f, 'utf8')].filter((c) => c > '\u007f').join(''));
}

// The characters of `chars` that the browser draws as it draws a code point no
// font has, in the font of the element `selector`.
function missingIn(page, selector, chars) {
  return page.evaluate(
    ({ selector, chars }) => {
      const style = getComputedStyle(document.querySelector(selector));
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      const draw = (c) => {
        context.clearRect(0, 0, 48, 48);
        context.font = `${style.fontWeight} 28px ${style.fontFamily}`;
        context.fillText(c, 6, 36);
        return context.getImageData(0, 0, 48, 48).data.join();
      };
      // Two unassigned code points: both the box, or a font has one of them.
      const box = draw('\u0378');
      if (draw('\u0379') !== box) return null;
      return chars.filter((c) => draw(c) === box);
    },
    { selector, chars },
  );
}

const tabs = suiteTabs();

describe('fonts', () => {
  test('each language: its name in the list, its texts and its dates draw without a missing-glyph box', async () => {
    const { page } = await tabs.openMain(mainStore());
    const names = await page.$$eval('#language-select option', (options) =>
      options.filter((o) => o.value).map((o) => [o.value, o.textContent]),
    );
    assert.equal(names.length, 19);
    const missing = {};
    for (const [english, name] of names) {
      const code = LANGUAGE_CODES[english];
      assert.ok(TRANSLATIONS[code], english);
      const chars = drawn([name, ...Object.values(TRANSLATIONS[code]), ...dates(code)]);
      const boxes = await missingIn(page, '#language-select', chars);
      assert.ok(boxes, 'a font covers an unassigned code point: no box to compare with');
      if (boxes.length > 0) missing[english] = boxes.join('');
    }
    assert.deepEqual(missing, {});
  });

  test("the result card's buttons and every other character of the pages draw without a missing-glyph box", async () => {
    const session = await openSession(tabs.pages);
    try {
      await session.load('overlay.html', overlayCommands());
      const { page } = session;
      const buttons = await page.$$eval('.card-buttons button, #more-btn', (list) => list.map((b) => b.textContent));
      assert.deepEqual(buttons, ['⎘', '✕', 'More…']);
      assert.deepEqual(await missingIn(page, '#copy-card', drawn(buttons)), []);
      const { page: main } = await tabs.openMain(mainStore());
      assert.deepEqual(await missingIn(main, 'body', drawn(pageSourceTexts())), []);
    } finally {
      await session.close();
    }
  });
});
