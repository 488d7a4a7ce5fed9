// Run by hand: node bench/card_typing.bench.js [characters]
// How long one typing tick of the result card takes as the typed answer grows
// to 20,000 characters of Markdown (headings, lists, code blocks, links, a table
// and a quote): the tick's script and the layout it causes. The page's clock is
// stepped one tick at a time and each step timed from outside; a step without
// typing (the queue empty) is the overhead taken off. A tick comes every 25 ms;
// it should take at most a few.
import { longAnswer } from '../test/answers.js';
import { around, drawStroke, overlayCommands, whenShown } from '../test/overlay_fakes.js';
import { deferred, openSession, startPages } from '../test/page_harness.js';

const length = Number(process.argv[2] ?? 20000);
const ANSWER = longAnswer(length);
const TOKENS = ANSWER.split(/(\s)/).filter((piece) => piece !== '');
const SAMPLE = 80;

const pages = await startPages();
try {
  const session = await openSession(pages, { clock: new Date('2025-01-01T00:00:00Z') });
  const { page } = session;
  // Each tick lays the card out, as the next frame would.
  await page.addInitScript(() => {
    const wrapped = window.setInterval;
    window.setInterval = (fn, ms, ...rest) =>
      wrapped(() => {
        fn(...rest);
        document.getElementById('card-body')?.getBoundingClientRect();
      }, ms);
  });
  let channel = null;
  const bridge = await session.load(
    'overlay.html',
    overlayCommands({
      capture_screen: () => ({ base64_image: 'CROP', width: 1, height: 1 }),
      analyze_with_claude: (args) => {
        channel = args.onEvent.__qv_channel__;
        return deferred().promise;
      },
    }),
  );
  await whenShown(page, bridge);
  await drawStroke(page, around(100, 100, 200, 100));
  await bridge.waitForCall('analyze_with_claude');

  const stepTimes = async (n) => {
    const times = [];
    for (let i = 0; i < n; i += 1) {
      const start = process.hrtime.bigint();
      await page.clock.runFor(25);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    return times.sort((a, b) => a - b);
  };
  const median = (times) => times[Math.floor(times.length / 2)];
  // The tick runs with nothing to type: what a step costs without typing.
  await bridge.push(channel, { type: 'delta', text: '' });
  const idle = median(await stepTimes(SAMPLE));

  await bridge.push(channel, { type: 'delta', text: ANSWER });
  const lengths = TOKENS.reduce((out, token) => [...out, (out.at(-1) ?? 0) + token.length], []);
  let done = 0;
  for (const checkpoint of [2500, 5000, 10000, 15000, length - 500]) {
    const target = lengths.findIndex((typed) => typed >= checkpoint);
    if (target < 0 || target + SAMPLE > TOKENS.length) break;
    if (target > done) await page.clock.runFor(25 * (target - done));
    const times = await stepTimes(SAMPLE);
    done = target + SAMPLE;
    console.log(
      `typed ~${String(lengths[done - 1]).padStart(6)} chars\tone tick: median ${(median(times) - idle).toFixed(2)} ms, ` +
        `p90 ${(times[Math.floor(times.length * 0.9)] - idle).toFixed(2)} ms`,
    );
  }
  console.log(`(a step without typing: ${idle.toFixed(2)} ms, taken off)`);
} finally {
  await pages.close();
}
