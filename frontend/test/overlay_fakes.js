// The native side of the overlay page as its tests fake it.
import { TINY_PNG, deferred, waitUntil } from './page_harness.js';

export const CLOSE_REFUSED = 'Command plugin:window|close not allowed';

export function overlayCommands(overrides = {}) {
  let debug = false;
  return {
    get_cached_screenshot: () => ({ base64_image: TINY_PNG, width: 1, height: 1 }),
    get_cached_window_info: () => ({ app_name: 'Firefox', title: 'Docs' }),
    capture_screen: () => ({ base64_image: TINY_PNG, width: 1, height: 1 }),
    get_overlay_screen_origin: () => [0, 0],
    get_debug_mode: () => debug,
    toggle_debug_mode: () => {
      debug = !debug;
      return debug;
    },
    get_language: () => '',
    get_draw_mode: () => 'latest',
    get_last_draw_mode: () => 'circle',
    set_last_draw_mode: () => null,
    show_overlay: () => null,
    set_cursor_hidden: () => null,
    get_window_at_point: () => ({ app_name: 'Code', title: 'main.cpp' }),
    'plugin:window|close': () => {
      throw CLOSE_REFUSED;
    },
    close_overlay: () => null,
    // Never answers unless a test says otherwise.
    analyze_with_claude: () => new Promise(() => {}),
    save_history_entry: () => null,
    ...overrides,
  };
}

// Presses at the first point, moves through the others and releases where it
// ends: the page records one point more than given.
export async function drawStroke(page, points, { release = true } = {}) {
  const [first, ...rest] = points;
  await page.mouse.move(first[0], first[1]);
  await page.mouse.down();
  for (const [x, y] of rest) await page.mouse.move(x, y);
  if (release) await page.mouse.up();
}

// A stroke around the rectangle, giving the crop {x, y, width, height} in circle mode.
export function around(x, y, width, height) {
  return [
    [x, y],
    [x + width, y],
    [x + width, y + height],
    [x, y + height],
  ];
}

export const hintText = (page) => page.locator('#hint').textContent();

export const isDisplayed = (page, selector) =>
  page.evaluate((s) => getComputedStyle(document.querySelector(s)).display !== 'none', selector);

// The overlay page is ready for marking once it has asked to be shown and the hint has appeared.
export async function whenShown(page, bridge) {
  await bridge.waitForCall('show_overlay');
  await waitUntil(page, () => document.getElementById('hint').style.opacity === '1');
}

// Loads the overlay in `session` with analyses that wait for the caller: each
// call of analyze_with_claude is kept in `analyses` with its channel and its
// answer.
export async function openCard(session, overrides = {}) {
  const analyses = [];
  const bridge = await session.load(
    'overlay.html',
    overlayCommands({
      capture_screen: ({ crop }) => (crop ? { base64_image: 'CROP', width: 200, height: 100 } : null),
      analyze_with_claude: (args) => {
        const answer = deferred();
        analyses.push({ channel: args.onEvent.__qv_channel__, request: args.request, answer });
        return answer.promise;
      },
      ...overrides,
    }),
  );
  const { page } = session;
  await whenShown(page, bridge);
  return { page, bridge, analyses };
}

// Marks a region and waits until its analysis has been asked for.
export async function mark(page, bridge, crop = [100, 100, 200, 100]) {
  const before = bridge.callsOf('analyze_with_claude').length;
  await drawStroke(page, around(...crop));
  await bridge.waitForCall('analyze_with_claude', before);
}
