// Run by hand: node bench/card_typing.bench.js
// How long one typing tick takes as the typed answer grows: each tick renders
// and sanitises the whole typed text again. A tick should stay well under its
// 25 ms period. Prints the wall time per tick (Playwright's overhead included)
// at several typed lengths.
import { around, drawStroke, overlayCommands, whenShown } from '../test/overlay_fakes.js';
import { deferred, openSession, startPages } from '../test/page_harness.js';

const LINE = 'Some `code` and **bold** words in a list item that never ends a sentence\n';
const ANSWER = Array.from({ length: 400 }, (_, i) => `- ${i} ${LINE}`).join('');

const pages = await startPages();
try {
  const session = await openSession(pages, { clock: new Date('2025-01-01T00:00:00Z') });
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
  const { page } = session;
  await whenShown(page, bridge);
  await drawStroke(page, around(100, 100, 200, 100));
  await bridge.waitForCall('analyze_with_claude');
  await bridge.push(channel, { type: 'delta', text: ANSWER });

  const batch = 200;
  for (let typed = 0; typed < 6000; typed += batch) {
    const start = process.hrtime.bigint();
    await page.clock.runFor(25 * batch);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const length = await page.evaluate(() => document.getElementById('card-body').textContent.length);
    console.log(`tokens ${typed + batch}\ttyped chars ${length}\t${(ms / batch).toFixed(2)} ms/tick`);
  }
} finally {
  await pages.close();
}
