// Run by hand: node bench/stroke_move.bench.js
// What one move of a stroke costs the overlay page as the stroke grows: the
// page's painter is given a spiral of short moves, as a hand circling a region
// gives them, and each move is timed in the page until its pixels are in the
// canvas (a one-pixel read makes the engine draw what it was asked to). The
// move's work should not grow with the stroke: a move of a 20,000-point stroke
// costs what a move of a 20-point one does, where the stroke goes over itself
// no more often. The inside of a loop, filled a strip at a time after the
// moves, is settled at the end and timed apart.
import { openSession, serveModule, startPages } from '../test/page_harness.js';

const CHECKPOINTS = [20, 200, 2000, 20000];

const pages = await startPages();
try {
  const session = await openSession(pages);
  const { page } = session;
  await page.goto(`${pages.origin}/overlay.html`);
  const module = serveModule(pages, 'src/overlay/canvas.js');
  for (const mode of ['circle', 'highlight']) {
    const rows = await page.evaluate(
      async ([path, mode, checkpoints]) => {
        const { StrokePainter } = await import(path);
        const make = () => Object.assign(document.createElement('canvas'), { width: innerWidth, height: innerHeight });
        const canvas = make();
        const under = make();
        const painter = new StrokePainter(canvas, under, mode, null);
        const read = canvas.getContext('2d');
        const out = [];
        // A spiral that keeps going round the same region, about 6 px a move.
        const point = (i) => {
          const angle = i / 40;
          const radius = 150 + 100 * Math.sin(i / 997);
          return { x: Math.round(960 + Math.cos(angle) * radius), y: Math.round(540 + Math.sin(angle) * radius) };
        };
        let i = 0;
        for (const checkpoint of checkpoints) {
          // Up to 50 moves short of the checkpoint untimed, the last 50 timed.
          for (; i < checkpoint - 50; i += 1) painter.add(point(i));
          const start = performance.now();
          for (; i < checkpoint; i += 1) {
            const p = point(i);
            painter.add(p);
            read.getImageData(p.x, p.y, 1, 1);
          }
          out.push([checkpoint, (performance.now() - start) / 50]);
        }
        const settle = performance.now();
        painter.settle();
        read.getImageData(0, 0, 1, 1);
        return { out, settle: performance.now() - settle };
      },
      [module, mode, CHECKPOINTS],
    );
    console.log(`${mode}: points\tone move (mean of the 50 moves before)`);
    for (const [points, mean] of rows.out) console.log(`${String(points).padStart(6)}\t${mean.toFixed(3)} ms`);
    console.log(`settling the whole stroke at the end: ${rows.settle.toFixed(1)} ms`);
  }
} finally {
  await pages.close();
}
