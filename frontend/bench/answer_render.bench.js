// Run by hand: node bench/answer_render.bench.js [form name part]
// What showing a finished answer costs the overlay page, for answer forms that
// cost a renderer far more than their size suggests (test/answers.js). Each
// form streams in as deltas that the card types for a second, then its done
// message arrives. Timed in the page: the longest task while it types and
// from the done message on (the page takes no input meanwhile), and the time
// from the done message until the whole answer is on view in the card, its
// end in the detail section. A form that is not shown within a minute counts
// as never shown.
//
// The main window's history detail with each form as its answer: the longest
// task from the click on its row until the dialog's first frame with the text.
import { COSTLY_ANSWERS } from '../test/answers.js';
import { mark, openCard } from '../test/overlay_fakes.js';
import { historyEntry, mainStore, mainTabs } from '../test/main_fakes.js';
import { openSession, startPages } from '../test/page_harness.js';

const only = process.argv[2];
const taskTime = (ms) => (ms > 0 ? `${ms.toFixed(0)} ms` : 'none over 50 ms');
const GIVE_UP_MS = Number(process.env.GIVE_UP_MS ?? 60_000);

// Longest tasks as the engine reports them, from the time the page starts.
// The engine reports only tasks over 50 ms: none shows as "none over 50 ms".
const watchTasks = () => {
  window.__longest = 0;
  window.__since = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.startTime + entry.duration >= window.__since) {
        window.__longest = Math.max(window.__longest, entry.duration);
      }
    }
  }).observe({ type: 'longtask', buffered: true });
};

async function timeForm(pages, answer) {
  const session = await openSession(pages);
  const { page } = session;
  try {
    await page.addInitScript(watchTasks);
    const { bridge, analyses } = await openCard(session);
    await mark(page, bridge);
    const channel = analyses[0].channel;
    await page.evaluate(() => {
      window.__since = performance.now();
    });
    for (let at = 0; at < answer.length; at += 64 * 1024) {
      await bridge.push(channel, { type: 'delta', text: answer.slice(at, at + 64 * 1024) });
    }
    // typing for a second; a page that blocks longer is waited for
    await page.waitForTimeout(1000);
    const typing = await page.evaluate(() => window.__longest);
    await page.evaluate(() => {
      window.__longest = 0;
      window.__since = performance.now();
      window.__doneAt = null;
      window.__shownAt = null;
      // the time the done message is handed to the page, and the first frame
      // with the whole answer on view
      const watch = () => {
        const detail = document.getElementById('card-detail');
        if (window.__doneAt !== null && !detail.hidden && detail.textContent.trimEnd().endsWith('END')) {
          window.__shownAt = performance.now();
          return;
        }
        requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    const stored = bridge.waitForCall('save_history_entry', 0, GIVE_UP_MS);
    // set just before the push: the time also holds one call into the page
    await page.evaluate(() => {
      window.__doneAt = performance.now();
    });
    const pushed = bridge.push(channel, { type: 'done', full_text: answer });
    const result = await Promise.race([
      Promise.all([pushed, stored]).then(() =>
        page.waitForFunction(() => window.__shownAt !== null, null, { timeout: GIVE_UP_MS, polling: 50 }),
      ),
      new Promise((resolve) => setTimeout(resolve, GIVE_UP_MS)),
    ]).then(
      () => page.evaluate(() => ({ shown: window.__shownAt, done: window.__doneAt, longest: window.__longest })),
      (error) => {
        console.error(String(error).slice(0, 300));
        return null;
      },
    );
    const storedOk = await stored.then((call) => call.args.entry.result_text === answer).catch(() => false);
    return { typing, storedOk, ...(result ?? {}) };
  } finally {
    await Promise.race([session.close(), new Promise((resolve) => setTimeout(resolve, 5000))]);
  }
}

const pages = await startPages();
try {
  console.log('form (length): longest task while typing | after done: whole answer on view, longest task | stored');
  for (const [name, make] of COSTLY_ANSWERS) {
    if (only && !name.includes(only)) continue;
    const answer = make();
    const r = await timeForm(pages, answer);
    const shown = r.shown ? `${(r.shown - r.done).toFixed(0)} ms` : `never within ${GIVE_UP_MS / 1000} s`;
    const longest = r.longest !== undefined ? taskTime(r.longest) : 'n/a';
    console.log(
      `${name.padEnd(30)} (${answer.length}): typing ${taskTime(r.typing)} | shown ${shown}, ` +
        `longest ${longest} | ${r.storedOk ? 'stored as it came' : 'NOT stored'}`,
    );
  }

  console.log('\nthe history detail in the main window: longest task from the click to the first frame with the text');
  const tabs = mainTabs(pages);
  for (const [name, make] of COSTLY_ANSWERS) {
    if (only && !name.includes(only)) continue;
    const answer = make();
    const tab = await tabs.open();
    await tab.page.addInitScript(watchTasks);
    const { page, bridge } = await tabs.openMain(mainStore({ history: [historyEntry({ result_text: answer })] }), {}, { tab });
    const loads = bridge.callsOf('get_history').length;
    await page.click('#open-history-btn');
    await bridge.waitForCall('get_history', loads);
    await page.waitForFunction(() => document.querySelectorAll('.history-table-row').length === 1);
    await page.waitForTimeout(300);
    const r = await page.evaluate(
      (giveUp) =>
        new Promise((resolve) => {
          window.__longest = 0;
          window.__since = performance.now();
          const start = performance.now();
          document.querySelector('.history-table-row').click();
          const watch = () => {
            const text = document.querySelector('#history-modal-body .history-modal-text');
            if (text && text.textContent.length > 0) {
              const shown = performance.now() - start;
              // the long task of the click ends before the observer hears of it
              setTimeout(() => resolve({ shown, longest: window.__longest }), 200);
            } else if (performance.now() - start > giveUp) resolve(null);
            else requestAnimationFrame(watch);
          };
          requestAnimationFrame(watch);
        }),
      GIVE_UP_MS,
    );
    console.log(`${name.padEnd(30)} (${answer.length}): ${r ? `first frame ${r.shown.toFixed(0)} ms, longest task ${taskTime(r.longest)}` : 'never'}`);
    await tab.close();
  }
} finally {
  await pages.close();
}
