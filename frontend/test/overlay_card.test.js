// The result card in Chromium: placement, the request, typing with its
// summary, notices, the history hand-off, copying, dragging and safe rendering.
// The page's clock stands still unless a test moves it: one typing tick is 25 ms.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { CATCH_UP_AFTER, TYPING_LIMIT } from '../src/overlay/text.js';
import { COSTLY_ANSWERS, TRICKY_ANSWERS, longAnswer } from './answers.js';
import { RENDER_BUDGET_MS } from '../src/overlay/blocks.js';
import {
  around,
  drawStroke,
  isDisplayed,
  mark,
  openCard as openCardIn,
} from './overlay_fakes.js';
import { TINY_PNG, deferred, openSession, serveModule, startPages, waitUntil } from './page_harness.js';

const TICK = 25;

let pages;
let session;
before(async () => {
  pages = await startPages();
  session = await openSession(pages, { clock: new Date('2025-03-01T09:05:07.000Z') });
});
after(() => pages?.close());

const openCard = (overrides) => openCardIn(session, overrides);

const text = async (page, selector) => (await page.locator(selector).textContent()).trim();

// A click at the element's centre, without waiting for animation frames: the
// page's clock, and with it its frames, stands still.
async function clickOn(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}
const ticks = (page, n) => page.clock.runFor(n * TICK);
// The answer is rendered off the page's thread: the detail shows once it is in.
const detailShown = (page) =>
  waitUntil(page, () => getComputedStyle(document.getElementById('card-detail')).display !== 'none');
const cardPlace = (page) =>
  page.evaluate(() => {
    const card = document.getElementById('result-card');
    return [card.style.left, card.style.top];
  });

test('the card is placed beside the crop, inside the window', async () => {
  const { page, bridge } = await openCard();
  const cases = [
    [[100, 100, 200, 100], ['316px', '100px']],
    [[1500, 100, 200, 100], ['1144px', '100px']],
    [[100, 1000, 200, 50], ['316px', '864px']],
    [[0, 300, 1919, 100], ['16px', '300px']],
  ];
  for (const [crop, place] of cases) {
    await mark(page, bridge, crop);
    assert.deepEqual(await cardPlace(page), place, crop.join(','));
    assert.equal(await isDisplayed(page, '#result-card'), true);
    await clickOn(page, '#close-card');
  }
});

describe('the request', () => {
  test('names the window under the crop, else the cached one, else "Unknown"', async () => {
    const fail = () => {
      throw 'No window at point';
    };
    const cases = [
      ['named', () => ({ app_name: 'Code', title: 'main.cpp' }), undefined, ['Code', 'main.cpp'], 'Code — main.cpp'],
      ['unnamed', () => ({ app_name: 'Unknown', title: 'x' }), undefined, ['Firefox', 'Docs'], 'Firefox — Docs'],
      ['empty name', () => ({ app_name: '', title: 'x' }), undefined, ['Firefox', 'Docs'], 'Firefox — Docs'],
      ['lookup fails', fail, undefined, ['Firefox', 'Docs'], 'Firefox — Docs'],
      ['nothing cached', fail, () => null, ['Unknown', 'Unknown'], ''],
    ];
    for (const [name, lookup, cached, [app, title], context] of cases) {
      const overrides = { get_window_at_point: lookup, get_overlay_screen_origin: () => [1920, -100.5] };
      if (cached) overrides.get_cached_window_info = cached;
      const { page, bridge, analyses } = await openCard(overrides);
      await mark(page, bridge);
      assert.deepEqual(bridge.callsOf('capture_screen').at(-1).args, {
        crop: { x: 100, y: 100, width: 200, height: 100, screen_width: 1920, screen_height: 1080 },
      });
      assert.deepEqual(bridge.callsOf('get_window_at_point')[0].args, { x: 2120, y: 49.5 }, name);
      assert.deepEqual(
        analyses[0].request,
        { base64_image: 'CROP', app_name: app, window_title: title, user_question: null, language: null },
        name,
      );
      assert.equal(await text(page, '#card-context'), context, name);
      assert.equal(await text(page, '#card-body'), 'Analyzing...', name);
      assert.deepEqual(bridge.callsOf('set_cursor_hidden').map((c) => c.args), [{ hidden: false }], name);
    }
  });

  test('takes the language asked afresh, while the hint keeps the one of start-up', async () => {
    let asked = 0;
    const { page, bridge, analyses } = await openCard({
      get_language: () => (asked++ === 0 ? 'French' : 'German'),
    });
    await mark(page, bridge);
    assert.equal(analyses[0].request.language, 'German');
    assert.match(await text(page, '#hint'), /pour entourer/);
  });
});

describe('typing and the summary', () => {
  test('types a token a tick and cuts the summary on the tick that ends the first sentence', async () => {
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const { channel } = analyses[0];
    await bridge.push(channel, { type: 'delta', text: 'Hello world. More' });
    await ticks(page, 1);
    assert.equal(await text(page, '#card-body'), 'Hello');
    await ticks(page, 1);
    assert.equal(await isDisplayed(page, '#card-summary'), false);
    await ticks(page, 1);
    assert.equal(await isDisplayed(page, '#card-summary'), true);
    assert.equal(await isDisplayed(page, '#card-body'), false);
    assert.equal(await text(page, '#summary-body'), 'Hello world.');

    // later pieces are no longer typed
    await bridge.push(channel, { type: 'delta', text: ' and more' });
    await ticks(page, 10);
    assert.equal(await text(page, '#summary-body'), 'Hello world.');
    assert.equal(await isDisplayed(page, '#card-summary'), true);

    await bridge.push(channel, { type: 'done', full_text: 'Hello world. More and **more**' });
    analyses[0].answer.resolve(null);
    await bridge.waitForCall('save_history_entry');
    assert.equal(await isDisplayed(page, '#card-summary'), true);
    await clickOn(page, '#more-btn');
    assert.equal(await isDisplayed(page, '#card-summary'), false);
    assert.equal(await isDisplayed(page, '#card-detail'), true);
    assert.equal(await text(page, '#detail-body strong'), 'more');
    assert.equal(await text(page, '#detail-body'), 'Hello world. More and more');
  });

  test('the summary window is 300 characters, its last one included; a list number is a sentence end', async () => {
    const cases = [
      // "1." alone renders as an empty list item: its marker is the text shown
      ['1. First item. Second.', 1, ''],
      [`${'a'.repeat(299)}. b`, 1, `${'a'.repeat(299)}.`],
      [`${'a'.repeat(300)}. b`, null, null],
    ];
    for (const [answer, cutAfter, summary] of cases) {
      const { page, bridge, analyses } = await openCard();
      await mark(page, bridge);
      await bridge.push(analyses[0].channel, { type: 'delta', text: answer });
      await ticks(page, 3);
      assert.equal(await isDisplayed(page, '#card-summary'), cutAfter !== null, answer.slice(0, 12));
      if (summary !== null) assert.equal(await text(page, '#summary-body'), summary);
      else assert.equal(await text(page, '#card-body'), answer);
    }
  });

  test('typing renders each step as the whole text would be rendered', async () => {
    const { page } = await openCard();
    const module = serveModule(pages, 'src/overlay/markdown.js');
    const differences = await page.evaluate(async ([path, answers]) => {
      const { GrowingMarkdown, showMarkdown } = await import(path);
      const found = [];
      for (const answer of answers) {
        const typed = document.createElement('div');
        const whole = document.createElement('div');
        const growing = new GrowingMarkdown(typed);
        for (let end = 1; end <= answer.length; end += 1) {
          growing.append(answer.slice(end - 1, end));
          showMarkdown(whole, answer.slice(0, end));
          if (typed.innerHTML !== whole.innerHTML) {
            found.push({ typed: answer.slice(0, end), got: typed.innerHTML, want: whole.innerHTML });
            break;
          }
        }
      }
      return found;
    }, [module, TRICKY_ANSWERS]);
    assert.deepEqual(differences, []);
  });

  test('a 20,000-character answer typed to its end shows what rendering it at once shows', async () => {
    const answer = longAnswer(20000);
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    // in pieces that split words, as a stream does
    const { channel } = analyses[0];
    for (let at = 0; at < answer.length; at += 997) {
      await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + 997) });
    }
    const html = (id) => page.evaluate((element) => document.getElementById(element).innerHTML, id);
    // a token a tick, a few more ticks than there are tokens
    const tokens = answer.split(/(\s)/).filter((piece) => piece !== '').length;
    await ticks(page, tokens + 100);
    assert.equal(await isDisplayed(page, '#card-summary'), false);
    const typed = await html('card-body');
    // "done" renders the whole answer at once into the detail section
    await bridge.push(channel, { type: 'done', full_text: answer });
    await waitUntil(page, () => getComputedStyle(document.getElementById('card-detail')).display !== 'none');
    assert.equal(typed, await html('detail-body'));
  });

  test('"done" before a sentence end stops the typing and shows the whole answer rendered', async () => {
    const answer = '# Title\n\nline one\nline two with **bold** and no end';
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const { channel } = analyses[0];
    await bridge.push(channel, { type: 'delta', text: answer }, { type: 'done', full_text: answer });
    await ticks(page, 20);
    await detailShown(page);
    assert.equal(await isDisplayed(page, '#card-body'), false);
    assert.equal(await isDisplayed(page, '#card-summary'), false);
    assert.equal(await isDisplayed(page, '#card-detail'), true);
    assert.equal(await text(page, '#detail-body h1'), 'Title');
    assert.equal(await text(page, '#detail-body strong'), 'bold');
    assert.equal(await page.locator('#detail-body br').count(), 0);
    // nothing was typed into the hidden body
    assert.equal(await text(page, '#card-body'), 'Analyzing...');
  });
});

// Records each holder the page readies the card in: how it is styled when it
// comes, and the elements it held when it went.
const watchReadying = (page) =>
  page.evaluate(() => {
    window.__readied = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (!node.classList?.contains('card-warm-up')) continue;
          const style = getComputedStyle(node);
          window.__readied.push({ visibility: style.visibility, pointerEvents: style.pointerEvents, held: null });
        }
        for (const node of record.removedNodes) {
          if (!node.classList?.contains('card-warm-up')) continue;
          const names = [...node.querySelectorAll('.card-body *')].map((element) => element.localName);
          window.__readied.at(-1).held = [...new Set(names)].sort();
        }
      }
    }).observe(document.body, { childList: true });
  });

test('the card is readied out of sight, once, with a sample of each kind of block, and nothing stays behind', async () => {
  // An analysis may begin before the readying or after it.
  for (const markFirst of [false, true]) {
    const { page, bridge, analyses } = await openCard();
    await watchReadying(page);
    if (markFirst) await mark(page, bridge);
    await page.clock.runFor(1000);
    const [holder, ...more] = await waitUntil(
      page,
      () => window.__readied.length > 0 && window.__readied.every((each) => each.held !== null) && window.__readied,
    );
    assert.deepEqual(more, [], `${markFirst}`);
    assert.deepEqual([holder.visibility, holder.pointerEvents], ['hidden', 'none'], `${markFirst}`);
    for (const name of ['h2', 'p', 'strong', 'em', 'code', 'a', 'ul', 'ol', 'blockquote', 'pre', 'table']) {
      assert.ok(holder.held.includes(name), `${markFirst} ${name}`);
    }
    assert.equal(await page.locator('.card-warm-up').count(), 0);

    // the card's own typing is as it was, and the page is not readied again
    if (!markFirst) {
      assert.equal(await isDisplayed(page, '#result-card'), false);
      await mark(page, bridge);
    }
    await bridge.push(analyses[0].channel, { type: 'delta', text: 'Hello world' });
    await ticks(page, 1);
    assert.equal(await text(page, '#card-body'), 'Hello', `${markFirst}`);
    await page.clock.runFor(1000);
    assert.equal(await page.evaluate(() => window.__readied.length), 1);
  }
});

describe('an answer far ahead of the card', () => {
  const html = (page, id) => page.evaluate((element) => document.getElementById(element).innerHTML, id);
  const pushInPieces = async (bridge, channel, answer, size) => {
    for (let at = 0; at < answer.length; at += size) {
      await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + size) });
    }
  };

  test('is typed a token a tick up to the catch-up mark, past it several a tick', async () => {
    const words = async (units) => {
      const { page, bridge, analyses } = await openCard();
      await mark(page, bridge);
      await bridge.push(analyses[0].channel, { type: 'delta', text: 'word '.repeat(units / 5) });
      await ticks(page, 10);
      return (await text(page, '#card-body')).split(' ').length;
    };
    assert.equal(await words(CATCH_UP_AFTER), 5);
    assert.ok((await words(CATCH_UP_AFTER + 5)) > 10);
  });

  test('catches up and shows what rendering it at once shows, long before a token a tick would', async () => {
    const answer = longAnswer(30000);
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const { channel } = analyses[0];
    await pushInPieces(bridge, channel, answer, 997);
    // a token a tick would take over 8,000
    const tokens = answer.split(/(\s)/).filter((piece) => piece !== '').length;
    assert.ok(tokens > 8000, `${tokens} tokens`);
    await ticks(page, 1500);
    const typed = await html(page, 'card-body');
    await bridge.push(channel, { type: 'done', full_text: answer });
    await waitUntil(page, () => getComputedStyle(document.getElementById('card-detail')).display !== 'none');
    assert.ok(typed === (await html(page, 'detail-body')), 'the typed card differs from the whole answer');
  });

  test('the summary is still cut where a token a tick would cut it', async () => {
    // a sentence end at the end of a delta is one, though the next delta goes on
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const { channel } = analyses[0];
    await bridge.push(channel, { type: 'delta', text: 'Hello world.' }, { type: 'delta', text: 'com is next. ' });
    await pushInPieces(bridge, channel, 'more words '.repeat(20000), 4000);
    await ticks(page, 3);
    assert.equal(await isDisplayed(page, '#card-summary'), true);
    assert.equal(await text(page, '#summary-body'), 'Hello world.');
  });

  test('a long paragraph or open code block keeps typing while it streams; "done" shows it whole', async () => {
    const code = Array.from({ length: 700 }, (_, i) => `const value_${i} = compute(${i}, "x");\n`).join('');
    const cases = [
      // one paragraph of 40,000 characters, without a sentence end
      ['paragraph', 'word '.repeat(8000), (typed) => typed.replace(/\s+/g, ' ').trim()],
      ['code block', `\`\`\`js\n${code.slice(0, 20000)}`, (typed) => `\`\`\`js\n${typed}`],
    ];
    for (const [name, answer, source] of cases) {
      const { page, bridge, analyses } = await openCard();
      await mark(page, bridge);
      const { channel } = analyses[0];
      // streamed steadily, a little ahead of the card
      for (let at = 0; at < answer.length; at += 100) {
        await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + 100) });
        await ticks(page, 1);
      }
      const typed = await page.evaluate(() => document.getElementById('card-body').textContent);
      assert.ok(typed.length > 10000, `${name}: ${typed.length} characters typed`);
      assert.ok(answer.replace(/\s+/g, ' ').startsWith(source(typed).replace(/\s+/g, ' ')), `${name}: not the answer's start`);
      await bridge.push(channel, { type: 'done', full_text: answer });
      await detailShown(page);
      assert.equal(await text(page, '#detail-body'), source === cases[0][2] ? answer.trim() : answer.slice(6).trim());
    }
  });

  test('past a long block, typing goes back to rendering each block', async () => {
    const { page } = await openCard();
    const module = serveModule(pages, 'src/overlay/markdown.js');
    const typed = await page.evaluate(async (path) => {
      const { GrowingMarkdown } = await import(path);
      const answers = [
        // the closing fence and the blank line arrive split across pieces
        `\`\`\`\n${'x = 1\n'.repeat(1200)}\`\`\`\n\nAfter the *code*`,
        `${'word '.repeat(1200)}**bold** and \`code\`\n\n## After the paragraph`,
      ];
      return answers.map((answer) => {
        const element = document.createElement('div');
        const growing = new GrowingMarkdown(element);
        for (let at = 0; at < answer.length; at += 7) growing.append(answer.slice(at, at + 7));
        return {
          code: element.querySelector('pre code')?.textContent.length ?? 0,
          em: element.querySelector('p em')?.textContent ?? null,
          strong: element.querySelector('p strong')?.textContent ?? null,
          inline: element.querySelector('p code')?.textContent ?? null,
          heading: element.querySelector('h2')?.textContent ?? null,
          plain: element.querySelectorAll('.plain-part').length,
        };
      });
    }, module);
    assert.deepEqual(typed, [
      { code: 7200, em: 'code', strong: null, inline: null, heading: null, plain: 0 },
      { code: 0, em: null, strong: 'bold', inline: 'code', heading: 'After the paragraph', plain: 0 },
    ]);
  });

  test('no more of an answer is typed than its bound, whatever keeps coming', async () => {
    // small blocks up to exactly the bound, then a heading past it
    const start = `${longAnswer(TYPING_LIMIT - 5000)}## Last heading in\n\n`;
    const filler = 'word '.repeat((TYPING_LIMIT - 2 - start.length) / 5 + 1).slice(0, TYPING_LIMIT - 2 - start.length);
    const answer = `${start}${filler}\n\n## Past the bound\n\n${longAnswer(2 * TYPING_LIMIT)}`;
    assert.equal(answer.indexOf('## Past'), TYPING_LIMIT);
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    await pushInPieces(bridge, analyses[0].channel, answer, 64 * 1024);
    await ticks(page, 1500);
    const last = await page.evaluate(() => document.querySelector('#card-body h2:last-of-type').textContent);
    assert.equal(last, 'Last heading in');
  });
});

describe('notices', () => {
  const lines = (page) =>
    page.evaluate(() => {
      const body = document.getElementById('card-body');
      const first = body.firstChild;
      return {
        shown: getComputedStyle(body).display !== 'none',
        first: first.textContent,
        color: first.style.color,
        rest: [...body.childNodes].slice(1).map((n) => n.nodeName === 'BR' ? '<br>' : n.textContent).join(''),
        elements: body.querySelectorAll('*').length,
      };
    });

  test('each failure text shows its notice, as plain text', async () => {
    const hostile = 'API error (401 Unauthorized): <img src=x onerror="window.__pwned=1">';
    const cases = [
      // [how it fails, text, first line, colour, second line]
      ['message', 'PRIVACY_BLOCKED', '🔒 Privacy Protected Area', 'rgb(167, 139, 250)',
        '<br>Quorvane does not analyze password managers or sensitive apps.'],
      ['rejection', 'NOT_SIGNED_IN', '⚠ Signed out.', 'rgb(248, 113, 113)', '<br>Open Quorvane and sign in again.'],
      ['both', 'No API key configured. Add at least one key in Quorvane settings.', '⚠ No API key configured.',
        'rgb(248, 113, 113)', '<br>Open Quorvane and save your Anthropic API key first.'],
      ['message', hostile, `Error: ${hostile}`, 'rgb(248, 113, 113)', ''],
    ];
    for (const [how, failure, first, color, rest] of cases) {
      const { page, bridge, analyses } = await openCard();
      await mark(page, bridge);
      const { channel, answer } = analyses[0];
      // typing has begun when the failure comes, and stops with it
      await bridge.push(channel, { type: 'delta', text: 'Partial words' });
      await ticks(page, 1);
      if (how !== 'rejection') await bridge.push(channel, { type: 'error', message: failure });
      if (how !== 'message') answer.reject(failure);
      await waitUntil(page, () => !document.getElementById('card-body').textContent.startsWith('Partial'));
      await ticks(page, 5);
      const shown = await lines(page);
      assert.deepEqual(shown, { shown: true, first, color, rest, elements: rest ? 2 : 1 }, failure);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    }
  });

  test('a failed crop capture is shown and nothing is analysed', async () => {
    const { page, bridge } = await openCard({
      capture_screen: ({ crop }) => {
        if (crop) throw 'Failed to capture area: Area size is invalid';
        return null;
      },
    });
    await drawStroke(page, around(100, 100, 200, 100));
    await bridge.waitForCall('capture_screen');
    await waitUntil(page, () => document.getElementById('card-body').textContent.startsWith('Error'));
    assert.equal(await text(page, '#card-body'), 'Error: Failed to capture area: Area size is invalid');
    assert.equal(await text(page, '#card-context'), '');
    assert.equal(bridge.callsOf('analyze_with_claude').length, 0);
    assert.equal(bridge.callsOf('save_history_entry').length, 0);
    // the card is on view in "result": Escape dismisses it
    await page.keyboard.press('Escape');
    assert.equal(await isDisplayed(page, '#result-card'), false);
    assert.equal(bridge.callsOf('close_overlay').length, 0);
  });
});

describe('history and dismissed analyses', () => {
  const entryOf = (call) => call.args.entry;

  test('a dismissed analysis leaves the card to the next one but still stores its entry', async () => {
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const first = analyses[0];
    await bridge.push(first.channel, { type: 'delta', text: 'First answer' });
    await ticks(page, 1);
    await clickOn(page, '#close-card');

    await mark(page, bridge, [600, 300, 200, 100]);
    const second = analyses[1];
    assert.equal(await text(page, '#card-body'), 'Analyzing...');

    await bridge.push(first.channel, { type: 'delta', text: ' goes on. And on' });
    await ticks(page, 6);
    await bridge.push(first.channel, { type: 'done', full_text: 'First answer goes on. And on' });
    first.answer.resolve(null);
    const stored = entryOf(await bridge.waitForCall('save_history_entry'));
    const now = await page.evaluate(() => Date.now());
    const keys = ['id', 'timestamp', 'app_name', 'window_title', 'result_text', 'screenshot_base64'];
    assert.deepEqual(Object.keys(stored), keys);
    assert.equal(stored.id, String(now));
    assert.equal(stored.timestamp, new Date(now).toISOString());
    assert.equal(stored.timestamp.length, 24);
    assert.match(stored.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(stored.result_text, 'First answer goes on. And on');
    assert.equal(stored.screenshot_base64, 'CROP');
    assert.equal(stored.app_name, 'Code');

    // the second card saw none of it, and Copy has nothing to copy yet
    assert.equal(await text(page, '#card-body'), 'Analyzing...');
    assert.equal(await isDisplayed(page, '#card-summary'), false);
    await clickOn(page, '#copy-card');
    assert.equal(await page.evaluate(() => document.getElementById('copy-card').classList.contains('copied')), false);

    await ticks(page, 1);
    await bridge.push(second.channel, { type: 'done', full_text: 'Second' });
    second.answer.resolve(null);
    await bridge.waitForCall('save_history_entry', 1);
    await detailShown(page);
    assert.equal(await text(page, '#detail-body'), 'Second');
    assert.equal(entryOf(bridge.callsOf('save_history_entry')[1]).result_text, 'Second');
  });

  test('a card dismissed before the crop was captured stays away; the analysis still runs and is stored', async () => {
    const capture = deferred();
    const { page, bridge, analyses } = await openCard({
      capture_screen: ({ crop }) => (crop ? capture.promise : null),
    });
    await drawStroke(page, around(100, 100, 200, 100));
    await bridge.waitForCall('capture_screen');
    await clickOn(page, '#close-card');
    capture.resolve({ base64_image: 'LATE', width: 1, height: 1 });
    await bridge.waitForCall('analyze_with_claude');
    await bridge.push(analyses[0].channel, { type: 'error', message: 'NOT_SIGNED_IN' });
    analyses[0].answer.reject('NOT_SIGNED_IN');
    await ticks(page, 2);
    assert.equal(await isDisplayed(page, '#result-card'), false);
    assert.deepEqual(bridge.callsOf('set_cursor_hidden').map((c) => c.args), [{ hidden: true }]);
    // still idle: Escape closes the overlay
    await page.keyboard.press('Escape');
    await bridge.waitForCall('close_overlay');

    const done = await openCard({ capture_screen: ({ crop }) => (crop ? capture.promise : null) });
    await drawStroke(done.page, around(100, 100, 200, 100));
    await done.bridge.waitForCall('analyze_with_claude');
    await clickOn(done.page, '#close-card');
    await done.bridge.push(done.analyses[0].channel, { type: 'done', full_text: 'Stored anyway' });
    const { args } = await done.bridge.waitForCall('save_history_entry');
    assert.equal(args.entry.result_text, 'Stored anyway');
    assert.equal(args.entry.screenshot_base64, 'LATE');
  });

  test('a failing history save leaves the card as it is', async () => {
    const { page, bridge, analyses } = await openCard({
      save_history_entry: () => {
        throw 'No space left on device (os error 28)';
      },
    });
    await mark(page, bridge);
    await bridge.push(analyses[0].channel, { type: 'done', full_text: 'Kept' });
    await bridge.waitForCall('save_history_entry');
    await ticks(page, 2);
    await detailShown(page);
    assert.equal(await text(page, '#detail-body'), 'Kept');
    assert.equal(await isDisplayed(page, '#card-detail'), true);
  });
});

test('every answer form under the bound is stored as it came at "done" and shown whole, rendered or as plain text', async () => {
  for (const [name, make] of COSTLY_ANSWERS) {
    const answer = make();
    const { page, bridge, analyses } = await openCard();
    await mark(page, bridge);
    const { channel } = analyses[0];
    // typed a while first, as it streams in
    for (let at = 0; at < answer.length; at += 64 * 1024) {
      await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + 64 * 1024) });
    }
    await ticks(page, 40);
    await bridge.push(channel, { type: 'done', full_text: answer });
    const stored = await bridge.waitForCall('save_history_entry');
    assert.ok(stored.args.entry.result_text === answer, `${name}: stored text differs`);
    // a render that takes longer than its budget is given up
    await page.clock.runFor(RENDER_BUDGET_MS);
    await detailShown(page);
    const shown = await page.evaluate(() => {
      const body = document.getElementById('detail-body');
      const plain = [...body.querySelectorAll('.plain-part')].map((part) => part.textContent).join('');
      return { text: body.textContent, plain, rendered: body.querySelectorAll(':scope > :not(.plain-part)').length };
    });
    assert.ok(shown.text.trimEnd().endsWith('END'), `${name}: the end is not on view`);
    if (shown.rendered === 0) assert.ok(shown.plain === answer, `${name}: plain text differs`);
  }
  assert.deepEqual(session.errors, []);
});

test('Copy writes the Markdown source once the answer is complete, and marks itself a while', async () => {
  const { page, bridge, analyses } = await openCard();
  await page.evaluate(() => navigator.clipboard.writeText('before'));
  await mark(page, bridge);
  await clickOn(page, '#copy-card');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');

  const answer = '**Bold** answer with `code`.';
  await bridge.push(analyses[0].channel, { type: 'done', full_text: answer });
  await clickOn(page, '#copy-card');
  await waitUntil(page, () => document.getElementById('copy-card').classList.contains('copied'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), answer);
  // a click on Copy is no press on the card: no drag began
  assert.equal(await page.evaluate(() => document.getElementById('result-card').classList.contains('dragging')), false);
  await page.clock.runFor(1499);
  assert.equal(await page.evaluate(() => document.getElementById('copy-card').classList.contains('copied')), true);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => document.getElementById('copy-card').classList.contains('copied')), false);
});

test('the card follows a drag from anywhere but its buttons, also out of the window', async () => {
  const { page, bridge } = await openCard();
  await mark(page, bridge);
  assert.deepEqual(await cardPlace(page), ['316px', '100px']);
  await page.mouse.move(400, 112);
  await page.mouse.down();
  assert.equal(await page.evaluate(() => document.getElementById('result-card').classList.contains('dragging')), true);
  await page.mouse.move(450, 142);
  await page.mouse.move(100, 12);
  await page.mouse.up();
  assert.deepEqual(await cardPlace(page), ['16px', '0px']);
  assert.equal(await page.evaluate(() => document.getElementById('result-card').classList.contains('dragging')), false);
  // a press and a move over a button drag nothing
  const box = await page.locator('#close-card').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, box.y + 200);
  await page.mouse.up();
  assert.deepEqual(await cardPlace(page), ['16px', '0px']);
  // no stroke was begun under the card either
  assert.equal(bridge.callsOf('capture_screen').length, 1);
});

test('an answer carrying markup renders inert: no script, frame, form, script link or outside image', async () => {
  const answer = [
    'Intro <script>window.__pwned = "script"</script>',
    '<img src=x onerror="window.__pwned = \'onerror\'">',
    '[click](javascript:window.__pwned=1) <a href="JaVaScRiPt:window.__pwned=2">raw</a>',
    '<iframe src="https://example.com/"></iframe><object data="https://example.com/o"></object>',
    '![remote](https://example.com/x.png) ![inline](data:image/png;base64,' + TINY_PNG + ')',
    '<form action="https://example.com"><input name="q"></form>',
    '<div style="position:fixed;inset:0" onclick="window.__pwned=3">cover</div>',
    '<svg><script>window.__pwned=4</script></svg> [local](index.html) [site](https://example.com/page)',
  ].join('\n\n');
  const { page, bridge, analyses } = await openCard();
  await mark(page, bridge);
  const { channel } = analyses[0];
  // typed piece by piece first, then shown whole
  await bridge.push(channel, { type: 'delta', text: answer });
  await ticks(page, 60);
  assert.equal(await isDisplayed(page, '#card-summary'), false);
  await bridge.push(channel, { type: 'done', full_text: answer });
  await waitUntil(page, () => document.getElementById('detail-body').textContent.includes('cover'));
  const found = await page.evaluate(() => {
    const body = document.getElementById('detail-body');
    return {
      dangerous: body.querySelectorAll(
        'script, iframe, object, embed, form, input, svg, style, [style], [onclick], [onerror]',
      ).length,
      images: [...body.querySelectorAll('img')].map((img) => img.getAttribute('src')),
      links: [...body.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]),
    };
  });
  assert.equal(found.dangerous, 0);
  assert.deepEqual(found.images, [null, null, `data:image/png;base64,${TINY_PNG}`]);
  assert.deepEqual(found.links, [
    ['click', null, '', ''],
    ['raw', null, '', ''],
    ['local', null, '', ''],
    ['site', 'https://example.com/page', '_blank', 'noopener noreferrer'],
  ]);
  await clickOn(page, '#detail-body >> text=click');
  await clickOn(page, '#detail-body >> text=cover');
  await ticks(page, 10);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(page.url(), `${pages.origin}/overlay.html`);
  assert.deepEqual(session.blocked, []);
});
