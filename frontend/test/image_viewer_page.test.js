// The image viewer's page in Chromium: the stored capture scaled down to the
// window and centred on the dark page, or the dark page alone.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openSession, startPages, waitUntil } from './page_harness.js';

const VIEWPORT = { width: 800, height: 600 };
const DARK = 'rgb(15, 15, 19)';

let pages;
let session;
before(async () => {
  pages = await startPages();
  session = await openSession(pages, { viewport: VIEWPORT });
});
after(() => pages?.close());

// A PNG of that size, as base64 without a data-URL prefix.
function pngOf(width, height) {
  return session.page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d');
      context.fillStyle = '#3a7';
      context.fillRect(0, 0, w, h);
      return canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
    },
    [width, height],
  );
}

async function openViewer(answer) {
  const consoleErrors = [];
  const onConsole = (message) => message.type() === 'error' && consoleErrors.push(message.text());
  session.page.on('console', onConsole);
  const bridge = await session.load('image_viewer.html', { get_viewer_image: answer });
  await bridge.waitForCall('get_viewer_image');
  return { page: session.page, bridge, consoleErrors, stop: () => session.page.off('console', onConsole) };
}

function layout(page) {
  return page.evaluate(() => {
    const picture = document.querySelector('img');
    const box = picture?.getBoundingClientRect();
    return {
      shown: [...document.body.querySelectorAll('*')].filter((e) => e.tagName !== 'SCRIPT').map((e) => e.tagName),
      box: box && { x: box.x, y: box.y, width: box.width, height: box.height },
      natural: picture && [picture.naturalWidth, picture.naturalHeight],
      background: getComputedStyle(document.body).backgroundColor,
      scrolls: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
      title: document.title,
    };
  });
}

describe('image viewer', () => {
  test('a capture is shown whole: scaled down to the window, never up, and centred', async () => {
    const cases = [
      ['wider than the window', [1600, 900], { x: 0, y: 75, width: 800, height: 450 }],
      ['taller than the window', [400, 1200], { x: 300, y: 0, width: 200, height: 600 }],
      ['smaller than the window', [200, 100], { x: 300, y: 250, width: 200, height: 100 }],
    ];
    for (const [name, [width, height], box] of cases) {
      const image = await pngOf(width, height);
      const { page, bridge, consoleErrors, stop } = await openViewer(() => image);
      await waitUntil(page, () => document.querySelector('img')?.complete && document.querySelector('img').naturalWidth > 0);
      const seen = await layout(page);
      stop();
      assert.deepEqual(seen.box, box, name);
      assert.deepEqual(seen.natural, [width, height], name);
      assert.equal(await page.getAttribute('img', 'src'), `data:image/png;base64,${image}`, name);
      assert.deepEqual(seen.shown, ['IMG'], name);
      assert.equal(seen.background, DARK, name);
      assert.equal(seen.scrolls, false, name);
      assert.equal(seen.title, 'Capture', name);
      // The page asks once and nothing else.
      assert.deepEqual(bridge.calls, [{ cmd: 'get_viewer_image', args: {} }], name);
      assert.deepEqual(consoleErrors, [], name);
    }
  });

  test('nothing stored, an empty text or a failed call leave the page empty and dark, silently', async () => {
    const cases = [
      ['nothing stored', () => null],
      ['empty text', () => ''],
      [
        'failed call',
        () => {
          throw 'poisoned lock: another task failed while holding it';
        },
      ],
    ];
    for (const [name, answer] of cases) {
      const { page, bridge, consoleErrors, stop } = await openViewer(answer);
      // Let the answer reach the page before looking.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      const seen = await layout(page);
      stop();
      assert.deepEqual(seen.shown, [], name);
      assert.equal(seen.background, DARK, name);
      assert.equal(seen.scrolls, false, name);
      assert.deepEqual(bridge.names(), ['get_viewer_image'], name);
      assert.deepEqual(consoleErrors, [], name);
      assert.deepEqual(session.errors, [], name);
    }
  });
});
