// Run by hand: node bench/card_typing.bench.js [characters]
// How long one typing tick of the result card takes as the typed answer grows
// to 20,000 characters of Markdown (headings, lists, code blocks, links, a table
// and a quote): the card's body in the overlay page is given the typed text a
// token at a time, and each step is timed in the page, the layout it causes
// included. Two ways side by side: the card's own (the settled blocks rendered
// once, the last blocks again each tick) and rendering the whole typed text
// again each tick. A tick comes every 25 ms.
import { longAnswer } from '../test/answers.js';
import { around, drawStroke, overlayCommands, whenShown } from '../test/overlay_fakes.js';
import { deferred, openSession, serveModule, startPages } from '../test/page_harness.js';

const length = Number(process.argv[2] ?? 20000);
const ANSWER = longAnswer(length);

const pages = await startPages();
try {
  const session = await openSession(pages);
  const { page } = session;
  const bridge = await session.load(
    'overlay.html',
    overlayCommands({
      capture_screen: () => ({ base64_image: 'CROP', width: 1, height: 1 }),
      analyze_with_claude: () => deferred().promise,
    }),
  );
  await whenShown(page, bridge);
  // The card on view, with its styles, waiting for an answer.
  await drawStroke(page, around(100, 100, 200, 100));
  await bridge.waitForCall('analyze_with_claude');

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
          tick(text);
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
      const settled = run((text) => growing.show(text));
      const whole = run((text) => showMarkdown(body, text));
      return settled.map((row, i) => [...row, ...whole[i].slice(1)]);
    },
    [module, ANSWER, [2500, 5000, 10000, 15000, ANSWER.length]],
  );
  console.log('typed chars\tone tick (median, p95 of the steps since the row before)');
  for (const [typed, median, p95, wholeMedian, wholeP95] of rows) {
    console.log(
      `${String(typed).padStart(6)}\tcard: ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms` +
        `\twhole text again: ${wholeMedian.toFixed(2)} ms, p95 ${wholeP95.toFixed(2)} ms`,
    );
  }
} finally {
  await pages.close();
}
