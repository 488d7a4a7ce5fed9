// Pages in headless Chromium: the page build served from 127.0.0.1, and a fake
// native side answering the bridge calls from a table of command bodies.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const FRONTEND = join(dirname(fileURLToPath(import.meta.url)), '..');

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// A 1 x 1 PNG, as a capture answers it.
export const TINY_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function buildPages(outDir) {
  const vite = join(FRONTEND, 'node_modules', 'vite', 'bin', 'vite.js');
  const result = spawnSync(
    process.execPath,
    // Test files build at the same time, each into a folder of its own.
    [vite, 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn', '--bypass-lock'],
    { cwd: FRONTEND, encoding: 'utf8' },
  );
  if (result.status !== 0) throw new Error(`page build failed:\n${result.stdout}${result.stderr}`);
}

function serve(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    try {
      const body = readFileSync(join(root, path));
      response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(path)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The built pages, a server over them and a browser; one per test file.
export async function startPages() {
  const dist = mkdtempSync(join(tmpdir(), 'qv-pages-'));
  buildPages(dist);
  const server = await serve(dist);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
  return {
    origin,
    browser,
    root: dist,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dist, { recursive: true, force: true });
    },
  };
}

// Builds one of the pages' modules on its own and serves it beside the pages,
// for tests that call it directly; answers its path on the origin.
export function serveModule(pages, entry) {
  const name = entry.replace(/^.*\//, '').replace(/\.js$/, '');
  const vite = join(FRONTEND, 'node_modules', 'vite', 'bin', 'vite.js');
  const config = join(pages.root, `${name}.vite.config.js`);
  writeFileSync(
    config,
    `export default { root: ${JSON.stringify(FRONTEND)}, logLevel: 'warn', build: { outDir: ${JSON.stringify(
      join(pages.root, 'modules'),
    )}, emptyOutDir: false, lib: { entry: ${JSON.stringify(join(FRONTEND, entry))}, formats: ['es'], fileName: ${JSON.stringify(name)} } } };\n`,
  );
  const result = spawnSync(process.execPath, [vite, 'build', '--config', config, '--bypass-lock'], {
    cwd: FRONTEND,
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`module build failed:\n${result.stdout}${result.stderr}`);
  return `/modules/${name}.js`;
}

// What the native side does for one page: answers calls from `commands`
// (name -> body(args, bridge), which may return a promise or throw the error
// value), records them in order, and pushes channel messages.
export class FakeBridge {
  calls = [];
  page = null;
  #indices = new Map();
  #waiters = [];

  constructor(commands) {
    this.commands = commands;
  }

  async answer(text) {
    const { cmd, args } = JSON.parse(text);
    this.calls.push({ cmd, args });
    for (const waiter of [...this.#waiters]) waiter();
    const body = this.commands[cmd];
    if (!body) return JSON.stringify({ err: `Command ${cmd} not found` });
    try {
      return JSON.stringify({ ok: (await body(args, this)) ?? null });
    } catch (error) {
      return JSON.stringify({ err: error });
    }
  }

  names() {
    return this.calls.map((call) => call.cmd);
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // Resolves with the first call of `cmd` after the first `skip` ones.
  waitForCall(cmd, skip = 0, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.callsOf(cmd)[skip];
        if (!found) return false;
        this.#waiters = this.#waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.#waiters = this.#waiters.filter((w) => w !== check);
        reject(new Error(`no call of ${cmd} (calls: ${this.names().join(', ')})`));
      }, timeoutMs);
      if (!check()) this.#waiters.push(check);
    });
  }

  // Pushes messages on a channel, numbered on from the last push.
  async push(channelId, ...messages) {
    let index = this.#indices.get(channelId) ?? 0;
    const items = messages.map((message) => ({ channel: channelId, index: index++, message }));
    this.#indices.set(channelId, index);
    await this.page.evaluate((batch) => window.__qvReceive(batch), items);
  }
}

// One tab for a test file: nothing outside 127.0.0.1 is reachable (attempts are
// recorded in `blocked`), and each load() opens a page afresh with a new fake
// bridge. A clock, when given, starts at that time and is stopped a second
// later; from then on it moves only when told to (page.clock.runFor). A locale
// is the browser's preferred language (navigator.language); a time zone (an
// IANA name) is the one local times are shown in.
export async function openSession(
  pages,
  { viewport = { width: 1920, height: 1080 }, clock, locale, timezoneId } = {},
) {
  const context = await pages.browser.newContext({
    viewport,
    ...(locale ? { locale } : {}),
    ...(timezoneId ? { timezoneId } : {}),
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: pages.origin });
  const blocked = [];
  await context.route(
    (url) => url.origin !== pages.origin,
    (route) => {
      blocked.push(route.request().url());
      return route.abort();
    },
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  let bridge = null;
  await page.exposeBinding('__qvFakeBridge', (_source, text) => bridge.answer(text));
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { qv: { postMessage: (text) => window.__qvFakeBridge(text) } } };
  });
  if (clock) {
    await page.clock.install({ time: clock });
    await page.clock.pauseAt(clock.getTime() + 1000);
  }
  return {
    page,
    context,
    blocked,
    errors,
    async load(path, commands) {
      // Calls the last page sent on its way out must not reach the new bridge.
      bridge = new FakeBridge({});
      await page.goto('about:blank');
      bridge = new FakeBridge(commands);
      bridge.page = page;
      await page.goto(`${pages.origin}/${path}`);
      return bridge;
    },
    close: () => context.close(),
  };
}

// Polls the page until fn(arg) answers something truthy.
export async function waitUntil(page, fn, arg, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn.toString().slice(0, 120)}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
