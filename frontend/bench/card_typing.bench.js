// Run by hand: node bench/card_typing.bench.js [characters]
// What one typing tick of the result card costs, in two parts.
//
// The card on the overlay page, as the user meets it: an answer arrives in
// deltas faster than the card types (20,000 characters of Markdown; 10 MB of
// Markdown; 1,000,000 short lines), and each tick of the card's own typing
// timer is timed in the page, the layout it causes included, until the card's
// text has stayed the same for 50 ticks (those not counted) or 2,000 ticks (50
// s of typing) have passed; the first tick is given apart. The page's timer is
// held back and its ticks called one after the other.
//
// The renderer alone, as the typed answer grows to 20,000 characters of
// Markdown (headings, lists, code blocks, links, a table and a quote), a token
// at a time: the card's own way (the settled blocks rendered once, the last
// blocks again each tick) beside rendering the whole typed text again.
// A tick comes every 25 ms.
import { longAnswer } from '../test/answers.js';
import { mark, openCard } from '../test/overlay_fakes.js';
import { openSession, serveModule, startPages } from '../test/page_harness.js';

const length = Number(process.argv[2] ?? 20000);
const ANSWER = longAnswer(length);
const MAX_TICKS = 2000;

function shortLines(count) {
  const lines = [];
  for (let i = 0; i < count; i += 1) lines.push(`line ${i}\n`);
  return lines.join('');
}

const CARD_CASES = [
  ['20,000 characters of Markdown', () => longAnswer(20000), 997],
  ['10 MB of Markdown', () => longAnswer(10_000_000), 64 * 1024],
  ['1,000,000 short lines', () => shortLines(1_000_000), 64 * 1024],
];

// The card's typing timer (the one of 25 ms) never runs by itself: the page
// gets window.__typingTick to call instead while it is set.
const holdTypingTimer = () => {
  const setTimer = window.setInterval.bind(window);
  const clearTimer = window.clearInterval.bind(window);
  let held = null;
  window.setInterval = (fn, ms, ...rest) => {
    if (ms !== 25) return setTimer(fn, ms, ...rest);
    held = setTimer(() => {}, 1e9);
    window.__typingTick = fn;
    return held;
  };
  window.clearInterval = (id) => {
    if (id === held) window.__typingTick = null;
    clearTimer(id);
  };
};

async function timeCard(pages, answer, deltaSize) {
  const session = await openSession(pages);
  const { page } = session;
  try {
    await page.addInitScript(holdTypingTimer);
    const { bridge, analyses } = await openCard(session);
    await mark(page, bridge);
    const channel = analyses[0].channel;
    for (let at = 0; at < answer.length; at += deltaSize) {
      await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + deltaSize) });
    }
    return await page.evaluate((maxTicks) => {
      const body = document.getElementById('card-body');
      const times = [];
      let quiet = 0;
      let shown = -1;
      while (window.__typingTick && times.length < maxTicks) {
        const start = performance.now();
        window.__typingTick();
        body.getBoundingClientRect();
        times.push(performance.now() - start);
        // Nothing left to type: the card's text stays as it is.
        const now = body.textContent.length;
        quiet = now === shown ? quiet + 1 : 0;
        shown = now;
        if (quiet === 50) {
          times.length -= quiet;
          break;
        }
      }
      // The first tick meets whatever of the renderer's code and the card's
      // styles the page has not readied before the answer: given apart.
      const first = times.shift();
      times.sort((a, b) => a - b);
      return {
        ticks: times.length + 1,
        first,
        median: times[times.length >> 1],
        p95: times[Math.floor(times.length * 0.95)],
        worst: times[times.length - 1],
        shown,
      };
    }, MAX_TICKS);
  } finally {
    await session.close();
  }
}

const pages = await startPages();
try {
  console.log('the card typing an answer queued at once: one tick, until the card stays the same or 2,000 ticks');
  for (const [name, make, deltaSize] of CARD_CASES) {
    const answer = make();
    const r = await timeCard(pages, answer, deltaSize);
    console.log(
      `${name.padEnd(31)} (${answer.length} units): ${r.ticks} ticks, first ${r.first.toFixed(2)} ms, then ` +
        `median ${r.median.toFixed(2)} ms, p95 ${r.p95.toFixed(2)} ms, worst ${r.worst.toFixed(2)} ms; ` +
        `${r.shown} characters on the card`,
    );
  }

  const session = await openSession(pages);
  const { page } = session;
  const { bridge } = await openCard(session);
  // The card on view, with its styles, waiting for an answer.
  await mark(page, bridge);

  const module = serveModule(pages, 'src/overlay/markdown.js');
  const rows = await page.evaluate(
    async ([path, answer, checkpoints]) => {
      const { GrowingMarkdown, showMarkdown } = await import(path);
      const tokens = answer.split(/(\s)/).filter((piece) => piece !== '');
      const body = document.getElementById('card-body');
      const run = (tick) => {
        const out = [];
        let text = '';
        let next = 0;
        let times = [];
        for (const token of tokens) {
          text += token;
          const start = performance.now();
          tick(text, token);
          body.getBoundingClientRect();
          times.push(performance.now() - start);
          if (text.length >= checkpoints[next]) {
            times.sort((a, b) => a - b);
            out.push([text.length, times[times.length >> 1], times[Math.floor(times.length * 0.95)]]);
            times = [];
            next += 1;
          }
        }
        return out;
      };
      const growing = new GrowingMarkdown(body);
      const settled = run((_text, token) => growing.append(token));
      const whole = run((text) => showMarkdown(body, text));
      return settled.map((row, i) => [...row, ...whole[i].slice(1)]);
    },
    [module, ANSWER, [2500, 5000, 10000, 15000, ANSWER.length]],
  );
  console.log('\nthe renderer alone: typed chars\tone tick (median, p95 of the steps since the row before)');
  for (const [typed, median, p95, wholeMedian, wholeP95] of rows) {
    console.log(
      `${String(typed).padStart(6)}\tcard: ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms` +
        `\twhole text again: ${wholeMedian.toFixed(2)} ms, p95 ${wholeP95.toFixed(2)} ms`,
    );
  }
} finally {
  await pages.close();
}
