// The overlay page in Chromium: start-up, marking, modes, keys and closing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import fr from '../src/i18n/fr.js';
import { DRAW_MODE_STYLES } from '../src/overlay/geometry.js';
import {
  CLOSE_REFUSED,
  around,
  drawStroke,
  hintText,
  isDisplayed,
  mark,
  openCard,
  overlayCommands,
  whenShown,
} from './overlay_fakes.js';
import { TINY_PNG, deferred, openSession, startPages, waitUntil } from './page_harness.js';

let pages;
let session;
before(async () => {
  pages = await startPages();
  session = await openSession(pages);
});
after(() => pages?.close());

async function openOverlay(overrides = {}) {
  const bridge = await session.load('overlay.html', overlayCommands(overrides));
  return { page: session.page, bridge };
}

// What the page asks for once it has its capture and the foreground window, in order.
const SETTING_UP = [
  'get_overlay_screen_origin',
  'get_debug_mode',
  'get_language',
  'get_draw_mode',
  'get_last_draw_mode',
  'show_overlay',
];

const ENGLISH_HINT = ' to circle ·  to switch mode · ESC to cancel \u00a0[Debug OFF · press D for debug mode]';

describe('start-up', () => {
  test('asks for everything in order and paints the capture before asking to be shown', async () => {
    let backgroundAtShow = null;
    const { page, bridge } = await openOverlay({
      show_overlay: async (_args, b) => {
        backgroundAtShow = await b.page.evaluate(
          () => document.getElementById('screenshot-layer').style.backgroundImage,
        );
        return null;
      },
    });
    await whenShown(page, bridge);
    const names = bridge.names();
    assert.deepEqual(new Set(names.slice(0, 2)), new Set(['get_cached_screenshot', 'get_cached_window_info']));
    assert.deepEqual(names.slice(2), SETTING_UP);
    assert.equal(backgroundAtShow, `url("data:image/png;base64,${TINY_PNG}")`);
    assert.equal(await page.title(), 'Quorvane Overlay');
    assert.equal(await hintText(page), ENGLISH_HINT);
    assert.equal(await page.locator('#hint svg').count(), 2);
  });

  test('over the picture its window paints, it loads none and lays no veil of its own', async () => {
    const bridge = await session.load('overlay.html?backdrop', overlayCommands());
    const { page } = session;
    await whenShown(page, bridge);
    assert.deepEqual(bridge.names(), ['get_cached_window_info', ...SETTING_UP]);
    assert.equal(await isDisplayed(page, '#dim-layer'), false);
    // A window with no picture to hand over leaves the page's own clear.
    const layer = await page.evaluate(() => {
      const canvas = document.querySelector('#screenshot-layer canvas');
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      return { size: [canvas.width, canvas.height], clear: pixels.every((v) => v === 0), image: document.getElementById('screenshot-layer').style.backgroundImage };
    });
    assert.deepEqual(layer, { size: [1920, 1080], clear: true, image: '' });
    assert.equal(await hintText(page), ENGLISH_HINT);
    // Marking works as over a picture of the page's own.
    await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
    await bridge.waitForCall('capture_screen');
    assert.deepEqual(bridge.calls.at(-1).args.crop, {
      x: 100, y: 100, width: 200, height: 100, screen_width: 1920, screen_height: 1080,
    });
  });

  test('without a cached capture it captures the monitor itself, and opens without one', async () => {
    const cases = [
      [
        'capture answers',
        () => ({ base64_image: TINY_PNG, width: 1, height: 1 }),
        `url("data:image/png;base64,${TINY_PNG}")`,
      ],
      [
        'capture fails',
        () => {
          throw 'Screen 0 not found';
        },
        '',
      ],
    ];
    for (const [name, capture, background] of cases) {
      const { page, bridge } = await openOverlay({
        get_cached_screenshot: () => null,
        get_cached_window_info: () => null,
        capture_screen: capture,
      });
      await whenShown(page, bridge);
      assert.equal(bridge.names()[2], 'capture_screen', name);
      assert.deepEqual(bridge.calls[2].args, { crop: null }, name);
      assert.equal(bridge.names()[3], 'get_overlay_screen_origin', name);
      const shown = await page.evaluate(() => document.getElementById('screenshot-layer').style.backgroundImage);
      assert.equal(shown, background, name);
      assert.equal(await hintText(page), ENGLISH_HINT, name);
    }
  });

  test('a failing step shows the failure text, still shows the window and allows marking', async () => {
    const fail = () => {
      throw 'Lock poisoned';
    };
    // each failing step, and the calls made after the first two
    const cases = [
      ['get_cached_screenshot', ['show_overlay']],
      ['get_overlay_screen_origin', ['get_overlay_screen_origin', 'show_overlay']],
      ['get_debug_mode', ['get_overlay_screen_origin', 'get_debug_mode', 'show_overlay']],
      ['show_overlay', [...SETTING_UP, 'show_overlay']],
    ];
    for (const [failing, after] of cases) {
      const { page, bridge } = await openOverlay({ [failing]: fail, capture_screen: () => new Promise(() => {}) });
      await bridge.waitForCall('show_overlay', after.filter((name) => name === 'show_overlay').length - 1);
      await waitUntil(page, () => document.getElementById('hint').textContent.startsWith('Failed'));
      assert.equal(await hintText(page), 'Failed to initialize. Press Esc to close.', failing);
      assert.equal(await page.evaluate(() => document.getElementById('hint').style.opacity), '1', failing);
      assert.deepEqual(bridge.names().slice(2), after, failing);
      // "idle": a mark is taken
      await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
      await bridge.waitForCall('capture_screen');
    }
  });

  test('the stored drawing mode decides the starting mode', async () => {
    const cases = [
      ['latest', 'highlight', 'to highlight', true],
      ['latest', 'circle', 'to circle', true],
      ['latest', 'sideways', 'to circle', true],
      ['circle', 'highlight', 'to circle', false],
      ['highlight', 'circle', 'to highlight', false],
      [null, 'highlight', 'to highlight', true],
      [null, null, 'to circle', true],
    ];
    const failing = () => {
      throw 'Failed to read';
    };
    for (const [drawMode, lastMode, label, asksLast] of cases) {
      const { page, bridge } = await openOverlay({
        get_draw_mode: drawMode === null ? failing : () => drawMode,
        get_last_draw_mode: lastMode === null ? failing : () => lastMode,
      });
      await whenShown(page, bridge);
      const name = `${drawMode}/${lastMode}`;
      assert.equal(await page.locator('#hint b').textContent(), label, name);
      assert.equal(bridge.callsOf('get_last_draw_mode').length, asksLast ? 1 : 0, name);
      assert.equal(bridge.callsOf('set_last_draw_mode').length, 0, name);
      const dot = await page.evaluate(() => document.getElementById('cursor-dot').style.background);
      assert.equal(dot, label === 'to highlight' ? 'rgba(234, 179, 8, 0.95)' : 'rgba(220, 38, 38, 0.9)', name);
    }
  });

  test('the hint speaks the stored language; an unknown or failing one gives English', async () => {
    const { page, bridge } = await openOverlay({ get_language: () => 'French' });
    await whenShown(page, bridge);
    const { overlay_hint_circle: circle, overlay_hint_switch_mode: switchMode, overlay_hint_esc: esc } = fr;
    assert.equal(await hintText(page), ` ${circle} ·  ${switchMode} · ${esc} \u00a0[${fr.overlay_hint_debug_off}]`);

    for (const language of [() => 'Klingon', () => { throw 'io'; }]) {
      const other = await openOverlay({ get_language: language });
      await whenShown(other.page, other.bridge);
      assert.equal(await hintText(other.page), ENGLISH_HINT);
    }
  });

  test('the hint and the card run right to left in Arabic, left to right otherwise, in the page\'s language', async () => {
    for (const [language, lang, dir] of [
      ['Arabic', 'ar', 'rtl'],
      ['German', 'de', 'ltr'],
      ['', 'en', 'ltr'],
    ]) {
      const { page, bridge } = await openCard(session, { get_language: () => language });
      await mark(page, bridge);
      await waitUntil(page, () => !document.getElementById('result-card').hidden);
      const laidOut = await page.evaluate(() => {
        const hint = document.getElementById('hint');
        // The left button's mouse leads the hint, the debug flag ends it.
        const leads = hint.firstElementChild.getBoundingClientRect();
        const ends = hint.lastElementChild.getBoundingClientRect();
        return {
          lang: document.documentElement.lang,
          dir: document.documentElement.dir,
          hint: leads.left > ends.left ? 'rtl' : 'ltr',
          card: getComputedStyle(document.getElementById('card-body')).direction,
        };
      });
      assert.deepEqual(laidOut, { lang, dir, hint: dir, card: dir }, language);
    }
  });
});

describe('marking', () => {
  test('a click and a stroke under 6 px wide are discarded and the hint comes back', async () => {
    const { page, bridge } = await openOverlay();
    await whenShown(page, bridge);
    const strokes = [
      [[500, 500]],
      [[500, 500], [505, 520], [505, 560], [500, 560]],
    ];
    for (const points of strokes) {
      await drawStroke(page, points, { release: false });
      assert.equal(await page.evaluate(() => document.getElementById('hint').style.opacity), '0');
      await page.mouse.up();
      assert.equal(await page.evaluate(() => document.getElementById('hint').style.opacity), '1');
      const inked = await page.evaluate(() => {
        const canvas = document.getElementById('draw-canvas');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        return data.some((value) => value !== 0);
      });
      assert.equal(inked, false);
      assert.equal(await isDisplayed(page, '#result-card'), false);
    }
    assert.equal(bridge.callsOf('capture_screen').length, 0);
    // still idle: the next stroke counts
    await drawStroke(page, [[500, 500], [506, 500], [506, 520], [500, 520]]);
    const { args } = await bridge.waitForCall('capture_screen');
    assert.deepEqual(args.crop, { x: 500, y: 500, width: 6, height: 20, screen_width: 1920, screen_height: 1080 });
  });

  test('a highlight on one spot crops half the marker around it, cut to the window', async () => {
    const cases = [
      [0, 0, { x: 0, y: 0, width: 12, height: 12 }],
      [100, 100, { x: 88, y: 88, width: 24, height: 24 }],
    ];
    for (const [x, y, crop] of cases) {
      const { page, bridge } = await openOverlay({ get_draw_mode: () => 'highlight' });
      await whenShown(page, bridge);
      // the same spot five times: pressed, moved three times, released
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 0; i < 3; i += 1) await page.mouse.move(x, y);
      await page.mouse.up();
      const { args } = await bridge.waitForCall('capture_screen');
      assert.deepEqual(args.crop, { ...crop, screen_width: 1920, screen_height: 1080 });
    }
  });

  test('an accepted mark darkens all but the crop and its margin; the marker has one even opacity', async () => {
    const { page, bridge } = await openOverlay({ get_draw_mode: () => 'highlight' });
    await whenShown(page, bridge);
    // a loop that crosses itself at (400, 300)
    await drawStroke(page, [[300, 200], [500, 400], [500, 200], [300, 400], [300, 200]]);
    await bridge.waitForCall('capture_screen');
    const alpha = await page.evaluate(() => {
      const at = (id, x, y) => document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data[3];
      return {
        outside: at('highlight-canvas', 100, 100),
        margin: at('highlight-canvas', 287, 300),
        inside: at('highlight-canvas', 400, 300),
        crossing: at('draw-canvas', 400, 300),
        line: at('draw-canvas', 350, 250),
        empty: at('draw-canvas', 450, 300),
      };
    });
    assert.equal(alpha.outside, 102);
    assert.equal(alpha.margin, 0);
    assert.equal(alpha.inside, 0);
    assert.equal(alpha.crossing, 64);
    assert.equal(alpha.line, 64);
    assert.equal(alpha.empty, 0);
  });

  test('a right click in idle switches the mode and stores it; in other states it only stays quiet', async () => {
    const { page, bridge } = await openOverlay();
    await whenShown(page, bridge);
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });

    await page.mouse.click(800, 500, { button: 'right' });
    await bridge.waitForCall('set_last_draw_mode');
    assert.equal(await page.locator('#hint b').textContent(), 'to highlight');
    await page.mouse.click(800, 500, { button: 'right' });
    await bridge.waitForCall('set_last_draw_mode', 1);
    assert.equal(await page.locator('#hint b').textContent(), 'to circle');
    assert.deepEqual(
      bridge.callsOf('set_last_draw_mode').map((c) => c.args),
      [{ mode: 'highlight' }, { mode: 'circle' }],
    );

    // while a stroke is held, and while the card is up
    await drawStroke(page, [[100, 100], [300, 100], [300, 200]], { release: false });
    await page.mouse.click(800, 500, { button: 'right' });
    await page.mouse.move(100, 200);
    await page.mouse.up();
    await bridge.waitForCall('capture_screen');
    await page.mouse.click(800, 500, { button: 'right' });
    assert.equal(bridge.callsOf('set_last_draw_mode').length, 2);
    assert.equal(await page.locator('#hint b').textContent(), 'to circle');
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true, true]);
  });

  test('"d" toggles debug mode only in idle, with any modifier', async () => {
    let fails = false;
    let debug = false;
    const { page, bridge } = await openOverlay({
      toggle_debug_mode: () => {
        if (fails) throw 'Lock poisoned';
        debug = !debug;
        return debug;
      },
    });
    await whenShown(page, bridge);
    const debugText = () => page.locator('#hint span:last-child').textContent();

    await page.keyboard.press('d');
    await bridge.waitForCall('toggle_debug_mode');
    await waitUntil(page, () => document.getElementById('hint').textContent.includes('Debug ON'));
    assert.equal(await debugText(), '[Debug ON · press D for normal mode]');
    await page.keyboard.press('Shift+D');
    await bridge.waitForCall('toggle_debug_mode', 1);
    await waitUntil(page, () => document.getElementById('hint').textContent.includes('Debug OFF'));
    await page.keyboard.press('Control+d');
    await bridge.waitForCall('toggle_debug_mode', 2);
    await waitUntil(page, () => document.getElementById('hint').textContent.includes('Debug ON'));

    fails = true;
    await page.keyboard.press('d');
    await bridge.waitForCall('toggle_debug_mode', 3);
    assert.equal(await debugText(), '[Debug ON · press D for normal mode]');

    // other keys, and "d" while drawing, do nothing
    await page.keyboard.press('x');
    await drawStroke(page, [[100, 100], [300, 100]], { release: false });
    await page.keyboard.press('d');
    await page.mouse.up();
    assert.equal(bridge.callsOf('toggle_debug_mode').length, 4);
  });
});

describe('the window\'s picture', () => {
  test('the page takes it band by band into its screenshot layer until the window has no more, and lets it go when closed', async () => {
    // The window's side: a 1920 x 1080 picture whose pixel (x, y) is (x % 256, y % 256, 7, 255), in
    // bands of 100 rows from the middle outwards, and how often the page asked.
    const own = await openSession(pages);
    await own.page.addInitScript(() => {
      const width = 1920;
      const height = 1080;
      const order = [500, 600, 400, 700, 300, 800, 200, 900, 100, 1000, 0];
      window.__asked = 0;
      window.__released = 0;
      // The picture the window shares, filled band by band as it hands them
      // out; once let go it can no longer be read.
      const bytes = new Uint8Array(width * height * 4);
      window.qvSharedPicture = {
        read: (target, offset) => {
          if (window.__released > 0) return false;
          target.set(bytes.subarray(offset, offset + target.length));
          return true;
        },
        release: () => {
          window.__released += 1;
        },
      };
      // The bands the page said it painted, and those it said so of before
      // their rows were on its canvas.
      window.__painted = [];
      window.__toldEarly = [];
      window.webkit.messageHandlers.qvpicture = {
        postMessage: async (canTake) => {
          if (canTake === false) throw new Error('the page says it cannot take the picture');
          if (typeof canTake === 'number') {
            window.__painted.push(canTake);
            const canvas = document.querySelector('#screenshot-layer canvas');
            const pixel = canvas.getContext('2d').getImageData(3, canTake, 1, 1).data;
            if (pixel[1] !== canTake % 256 || pixel[3] !== 255) window.__toldEarly.push(canTake);
          }
          window.__asked += 1;
          const top = order.shift();
          if (top === undefined) return null;
          const rows = Math.min(100, height - top);
          for (let y = top; y < top + rows; y += 1)
            for (let x = 0; x < width; x += 1) bytes.set([x % 256, y % 256, 7, 255], (y * width + x) * 4);
          return { width, height, top, rows };
        },
      };
    });
    const bridge = await own.load('overlay.html?backdrop', overlayCommands());
    await whenShown(own.page, bridge);
    await waitUntil(own.page, () => window.__asked >= 12);
    const wrong = await own.page.evaluate(() => {
      const canvas = document.querySelector('#screenshot-layer canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        const x = (i / 4) % canvas.width;
        const y = Math.floor(i / 4 / canvas.width);
        if (data[i] !== x % 256 || data[i + 1] !== y % 256 || data[i + 2] !== 7 || data[i + 3] !== 255) count += 1;
      }
      return count;
    });
    assert.equal(wrong, 0);
    // Each band is told painted once its rows are on the canvas, and only then.
    const told = await own.page.evaluate(() => [window.__painted, window.__toldEarly]);
    assert.deepEqual([...told[0]].sort((a, b) => a - b), [0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000]);
    assert.deepEqual(told[1], []);
    // It asks a few bands ahead, and no more once the window has none.
    const asked = await own.page.evaluate(() => window.__asked);
    await own.page.waitForTimeout(200);
    assert.equal(await own.page.evaluate(() => window.__asked), asked);
    assert.ok(asked <= 11 + 3, `${asked} asks`);
    // Once every band came, the shared picture is let go.
    assert.ok((await own.page.evaluate(() => window.__released)) >= 1);
    // Closed, the page keeps no screen-sized canvas: the web process it shares
    // with every other page would hold them for good.
    const kept = await own.page.evaluate(() => {
      dispatchEvent(new PageTransitionEvent('pagehide'));
      return [...document.querySelectorAll('canvas')].map((c) => c.width * c.height);
    });
    assert.equal(kept.length, 3);
    assert.deepEqual(kept, [0, 0, 0]);
    await own.close();
  });
});

// The stroke as drawing it whole, on every move, painted it: the inside filled
// and the line stroked over it, or for the marker the line drawn opaque apart
// and laid on at its one opacity. How the page's drawing (the canvas beneath
// the drawing canvas and the drawing canvas) differs from it, pixel by pixel.
function compareWithWhole(page, points, mode, closed) {
  return page.evaluate(
    ([points, style, closed]) => {
      const make = () => Object.assign(document.createElement('canvas'), { width: innerWidth, height: innerHeight });
      const trace = (context) => {
        context.beginPath();
        context.moveTo(points[0][0], points[0][1]);
        for (const [x, y] of points.slice(1)) context.lineTo(x, y);
        if (closed) context.closePath();
        context.fillStyle = style.fill;
        context.fill();
        context.strokeStyle = style.stroke;
        context.lineWidth = style.thickness;
        context.lineCap = 'round';
        context.lineJoin = 'round';
        context.stroke();
      };
      const whole = make();
      if (style.strokeAlpha >= 1) trace(whole.getContext('2d'));
      else {
        const sheet = make();
        trace(sheet.getContext('2d'));
        const context = whole.getContext('2d');
        context.globalAlpha = style.strokeAlpha;
        context.drawImage(sheet, 0, 0);
      }
      const shown = make();
      const context = shown.getContext('2d');
      if (!closed) context.drawImage(document.getElementById('highlight-canvas'), 0, 0);
      context.drawImage(document.getElementById('draw-canvas'), 0, 0);
      const a = whole.getContext('2d').getImageData(0, 0, innerWidth, innerHeight).data;
      const b = context.getImageData(0, 0, innerWidth, innerHeight).data;
      // Compared as stored: each colour weighed by its pixel's opacity.
      // The line's own opacity, where it covers a pixel whole.
      const solid = Math.round(parseFloat(style.stroke.split(',')[3]) * style.strokeAlpha * 255);
      let darker = 0;
      let far = 0;
      let most = 0;
      let off = 0;
      let inked = 0;
      let inkA = 0;
      let inkB = 0;
      for (let i = 0; i < a.length; i += 4) {
        let d = Math.abs(a[i + 3] - b[i + 3]);
        for (let k = 0; k < 3; k += 1) d = Math.max(d, Math.abs((a[i + k] * a[i + 3] - b[i + k] * b[i + 3]) / 255));
        most = Math.max(most, d);
        if (d > 2) off += 1;
        if (d > solid / 2) far += 1;
        if (a[i + 3] > 0) inked += 1;
        if (b[i + 3] > Math.max(a[i + 3], solid) + 8) darker += 1;
        inkA += a[i + 3];
        inkB += b[i + 3];
      }
      return { most: Math.round(most), far, off, inked, ink: inkB / inkA, darker };
    },
    [points, DRAW_MODE_STYLES[mode], closed],
  );
}

// A loop that crosses itself twice and doubles back, then a spiral of many short moves.
const LOOP = [
  [400, 300], [700, 320], [720, 600], [450, 640], [380, 420], [800, 380], [760, 250], [520, 700],
  [300, 650], [330, 280], [600, 260],
];
const SPIRAL = Array.from({ length: 240 }, (_, i) => {
  const angle = i / 8;
  return [Math.round(1100 + Math.cos(angle) * (40 + i)), Math.round(500 + Math.sin(angle) * (40 + i))];
});

describe('the stroke, move by move', () => {
  test('paints what drawing the whole stroke again on every move painted', async () => {
    for (const mode of ['circle', 'highlight']) {
      for (const [name, points] of [['loop', LOOP], ['spiral', SPIRAL]]) {
        const { page, bridge } = await openOverlay({ get_draw_mode: () => mode });
        await whenShown(page, bridge);
        await drawStroke(page, points, { release: false });
        // The inside follows the line a moment later.
        await page.waitForTimeout(400);
        const open = await compareWithWhole(page, points, mode, false);
        // Released and accepted: closed, all of it on the drawing canvas.
        await page.mouse.up();
        await bridge.waitForCall('capture_screen');
        const shut = await compareWithWhole(page, [...points, points.at(-1)], mode, true);
        for (const [form, found] of [['open', open], ['closed', shut]]) {
          const what = `${mode} ${name}, ${form}: ${JSON.stringify(found)}`;
          // The same line and inside: only the shading of edge pixels may differ,
          // as two ways of drawing the same shape shade them; a piece missing
          // or left over would differ by the line's full opacity.
          assert.ok(found.inked > 5000, what);
          assert.ok(found.far <= 8, what);
          assert.ok(found.off < found.inked * 0.02, what);
          assert.ok(Math.abs(found.ink - 1) < 0.005, what);
          // Nowhere darker than the line itself: not where it crosses or runs over itself.
          assert.equal(found.darker, 0, what);
        }
      }
    }
  });

  test('a marker crossing itself is no darker where it crosses, drawn move by move', async () => {
    const { page, bridge } = await openOverlay({ get_draw_mode: () => 'highlight' });
    await whenShown(page, bridge);
    // Crossing at (400, 300), then running back over its own first segment.
    await drawStroke(page, [[300, 200], [500, 400], [500, 200], [300, 400], [300, 200], [450, 350]], {
      release: false,
    });
    const alpha = await page.evaluate(() => {
      const at = (x, y) => document.getElementById('draw-canvas').getContext('2d').getImageData(x, y, 1, 1).data[3];
      return { crossing: at(400, 300), twice: at(350, 250), line: at(500, 300) };
    });
    assert.deepEqual(alpha, { crossing: 64, twice: 64, line: 64 });
  });

  test('the cursor dot is centred on the pointer', async () => {
    const { page, bridge } = await openOverlay();
    await whenShown(page, bridge);
    for (const [x, y] of [[200, 150], [1201, 777]]) {
      await page.mouse.move(x, y);
      const box = await page.locator('#cursor-dot').boundingBox();
      assert.deepEqual([box.x + box.width / 2, box.y + box.height / 2], [x, y]);
    }
  });
});

describe('Escape and dismissal', () => {
  test('Escape while loading or while the card says "Analyzing with Claude..." closes the overlay', async () => {
    const loading = await openOverlay({ get_cached_screenshot: () => new Promise(() => {}) });
    await loading.bridge.waitForCall('get_cached_screenshot');
    await loading.page.keyboard.press('Escape');
    await loading.bridge.waitForCall('close_overlay');
    assert.deepEqual(loading.bridge.names().slice(-2), ['plugin:window|close', 'close_overlay']);

    const capture = deferred();
    const { page, bridge } = await openOverlay({ capture_screen: () => capture.promise });
    await whenShown(page, bridge);
    await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
    await bridge.waitForCall('capture_screen');
    assert.equal(await page.locator('#card-body').textContent(), 'Analyzing with Claude...');
    await page.keyboard.press('Escape');
    await bridge.waitForCall('close_overlay');
    assert.deepEqual(bridge.callsOf('plugin:window|close').map((c) => c.args), [{}]);
    assert.equal(bridge.callsOf('set_cursor_hidden').length, 0);
  });

  test('Escape while the card says "Analyzing..." dismisses it and keeps the mode', async () => {
    const { page, bridge } = await openOverlay({ get_draw_mode: () => 'highlight' });
    await whenShown(page, bridge);
    await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
    await bridge.waitForCall('analyze_with_claude');
    assert.equal(await page.locator('#card-body').textContent(), 'Analyzing...');
    await page.keyboard.press('Escape');
    await bridge.waitForCall('set_cursor_hidden', 1);
    assert.deepEqual(
      bridge.callsOf('set_cursor_hidden').map((c) => c.args),
      [{ hidden: false }, { hidden: true }],
    );
    assert.equal(await isDisplayed(page, '#result-card'), false);
    assert.equal(bridge.callsOf('close_overlay').length, 0);
    assert.equal(await page.locator('#hint b').textContent(), 'to highlight');
    const clear = await page.evaluate(() =>
      ['draw-canvas', 'highlight-canvas'].every((id) => {
        const canvas = document.getElementById(id);
        return canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.every((v) => v === 0);
      }),
    );
    assert.equal(clear, true);
    assert.equal(await page.evaluate(() => document.getElementById('hint').style.opacity), '1');

    // idle again: a second Escape closes
    await page.keyboard.press('Escape');
    await bridge.waitForCall('close_overlay');
  });

  test('asked by the native side what Escape does, the page keeps its window only to dismiss the card', async () => {
    const escape = (page) => page.evaluate(() => window.__qvEscape());
    const loading = await openOverlay({ get_cached_screenshot: () => new Promise(() => {}) });
    await loading.bridge.waitForCall('get_cached_screenshot');
    assert.equal(await escape(loading.page), false);

    const { page, bridge } = await openOverlay();
    await whenShown(page, bridge);
    assert.equal(await escape(page), false, 'idle');
    await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
    await bridge.waitForCall('analyze_with_claude');
    assert.equal(await escape(page), true, 'the card on view');
    assert.equal(await isDisplayed(page, '#result-card'), false);
    await bridge.waitForCall('set_cursor_hidden', 1);
    assert.deepEqual(bridge.callsOf('set_cursor_hidden').at(-1).args, { hidden: true });
    assert.equal(await escape(page), false, 'idle again');
    // The native side closes the window itself: the page asks for no close.
    for (const asked of [loading.bridge, bridge]) {
      assert.equal(asked.callsOf('close_overlay').length, 0);
      assert.equal(asked.callsOf('plugin:window|close').length, 0);
    }
  });

  test('the close button returns to circle mode without storing it, at any stage of the card', async () => {
    const { page, bridge } = await openOverlay({
      get_draw_mode: () => 'highlight',
      capture_screen: () => new Promise(() => {}),
    });
    await whenShown(page, bridge);
    await drawStroke(page, [[100, 100], [300, 100], [300, 200], [100, 200]]);
    await bridge.waitForCall('capture_screen');
    await page.click('#close-card');
    assert.equal(await isDisplayed(page, '#result-card'), false);
    assert.equal(await page.locator('#hint b').textContent(), 'to circle');
    assert.equal(bridge.callsOf('set_last_draw_mode').length, 0);
    assert.deepEqual(bridge.callsOf('set_cursor_hidden').map((c) => c.args), [{ hidden: true }]);
    // the page takes a new mark
    await drawStroke(page, [[600, 600], [700, 600], [700, 700], [600, 700]]);
    await bridge.waitForCall('capture_screen', 1);
  });
});

describe('kept for the next overlay', () => {
  test('put away it keeps nothing of its overlay; reopened it starts as a new page, and what the last overlay awaited changes nothing', async () => {
    const capture = deferred();
    const { page, bridge } = await openOverlay({ capture_screen: () => capture.promise });
    await whenShown(page, bridge);
    await drawStroke(page, around(100, 100, 200, 100));
    await bridge.waitForCall('capture_screen');
    assert.equal(await isDisplayed(page, '#result-card'), true);

    await page.evaluate(() => window.__qvPutAway());
    const away = await page.evaluate(() => ({
      canvases: [...document.querySelectorAll('canvas')].map((c) => c.width * c.height),
      hint: document.getElementById('hint').style.opacity,
      background: document.getElementById('screenshot-layer').style.backgroundImage,
    }));
    assert.deepEqual(away, { canvases: [0, 0], hint: '0', background: '' });
    assert.equal(await isDisplayed(page, '#result-card'), false);

    // The next overlay: another stored mode, and the last one's capture answered late.
    const before = bridge.calls.length;
    bridge.commands = overlayCommands({ get_last_draw_mode: () => 'highlight' });
    await page.evaluate(() => window.__qvReopen());
    await bridge.waitForCall('show_overlay', 1);
    assert.deepEqual(bridge.names().slice(before), ['get_cached_screenshot', 'get_cached_window_info', ...SETTING_UP]);
    capture.resolve({ base64_image: TINY_PNG, width: 1, height: 1 });
    await waitUntil(page, () => document.getElementById('hint').style.opacity === '1');
    assert.equal(await page.locator('#hint b').textContent(), 'to highlight');
    assert.equal(await isDisplayed(page, '#result-card'), false);
    const sizes = await page.evaluate(() => [...document.querySelectorAll('canvas')].map((c) => [c.width, c.height]));
    assert.deepEqual(sizes, [[1920, 1080], [1920, 1080]]);
    // It marks as a new page does, and the old analysis went no further.
    await drawStroke(page, around(600, 600, 100, 100));
    await bridge.waitForCall('analyze_with_claude');
    await page.waitForTimeout(100);
    assert.deepEqual(bridge.names().slice(before + 2 + SETTING_UP.length), [
      'capture_screen',
      'get_window_at_point',
      'set_cursor_hidden',
      'get_language',
      'analyze_with_claude',
    ]);
  });
});
