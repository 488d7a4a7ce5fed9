// The page half of the command bridge (see docs/bridge.md). Nothing here is put
// on the page's global scope except the hidden receiver the native side calls.

const CHANNEL_MARKER = '__qv_channel__';

const channels = new Map();
const eventHandlers = new Map();
let nextChannelId = 1;

// The text of what a call or a page threw: a command's error text as it is,
// an Error's message, anything else as a string.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// A page kept for the next window (see keepForNextWindow in window.js) serves
// one window after another. What it asked of a window that went never settles
// (its answers would be the old window's), and while it serves none it asks
// nothing.
let servedWindow = 1;
let serving = true;

const never = () => new Promise(() => {});

// Starts what `start` starts for the page's window (nothing while it serves
// none) and settles as that does, unless the window went meanwhile.
export function forThisWindow(start) {
  if (!serving) return never();
  const asked = servedWindow;
  let started;
  try {
    started = Promise.resolve(start());
  } catch (error) {
    started = Promise.reject(error);
  }
  return started.then(
    (value) => (asked === servedWindow ? value : never()),
    (error) => (asked === servedWindow ? Promise.reject(error) : never()),
  );
}

// The window went: every channel, listener and part-answer of the page goes
// with it, as the native side forgot them.
export function leaveWindow() {
  servedWindow += 1;
  serving = false;
  for (const channel of [...channels.values()]) channel.close();
  eventHandlers.clear();
  answers.clear();
}

// The next window took the page.
export function enterWindow() {
  serving = true;
}

// Calls a command and resolves with its JSON value; rejects with its error value
// (a plain string for the program's own commands).
export async function invoke(cmd, args = {}) {
  const handler = globalThis.webkit?.messageHandlers?.qv;
  if (!handler) throw 'The command bridge is not available';
  let reply;
  try {
    reply = await forThisWindow(() => handler.postMessage(JSON.stringify({ cmd, args })));
  } catch (error) {
    throw errorText(error);
  } finally {
    // All messages of a call arrive before its answer, so the answer ends its channels.
    for (const value of Object.values(args ?? {})) {
      if (value instanceof Channel) value.close();
    }
  }
  let envelope;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw `Invalid answer to ${cmd}`;
  }
  if (envelope === null || typeof envelope !== 'object') throw `Invalid answer to ${cmd}`;
  if (Object.hasOwn(envelope, 'err')) throw envelope.err;
  if (envelope.okParts !== null && typeof envelope.okParts === 'object') {
    return assembleAnswer(cmd, envelope.okParts);
  }
  return envelope.ok ?? null;
}

// Calls a command and resolves with its value, or with `fallback` when the call
// fails; for reads whose failure the page answers with a default.
export async function invokeOr(cmd, args, fallback) {
  try {
    return await invoke(cmd, args);
  } catch {
    return fallback;
  }
}

// A large answer reaches the page in parts pushed before its reply (see
// docs/bridge.md); each part is read as it arrives. By answer id.
const answers = new Map();

function answerEntry(id) {
  let entry = answers.get(id);
  if (!entry) {
    entry = { parts: new Map(), count: null, settle: null };
    answers.set(id, entry);
  }
  return entry;
}

const complete = (entry) =>
  entry.count !== null && Array.from({ length: entry.count }, (_, i) => entry.parts.has(i)).every(Boolean);

function receivePart(item) {
  if (!Number.isInteger(item.answer) || !Number.isInteger(item.part) || item.part < 0) return;
  const entry = answerEntry(item.answer);
  entry.parts.set(item.part, item);
  if (complete(entry)) entry.settle?.();
}

async function assembleAnswer(cmd, { id, parts: count, items }) {
  if (!Number.isInteger(id) || !Number.isInteger(count) || count < 1) throw `Invalid answer to ${cmd}`;
  const entry = answerEntry(id);
  entry.count = count;
  if (!complete(entry)) await new Promise((resolve) => (entry.settle = resolve));
  answers.delete(id);
  const parts = Array.from({ length: count }, (_, index) => entry.parts.get(index));
  try {
    if (!items) return JSON.parse(parts.map((part) => part.text).join('')) ?? null;
    const runs = parts.map((part) => (typeof part.text === 'string' ? JSON.parse(part.text) : part.items));
    if (!runs.every(Array.isArray)) throw new Error('not an array');
    return runs.flat();
  } catch {
    throw `Invalid answer to ${cmd}`;
  }
}

// A per-call message channel: pass it inside the arguments of invoke; its
// messages reach onmessage in the order of their index.
export class Channel {
  #id;
  #next = 0;
  #early = new Map();
  #closed = false;
  onmessage;

  constructor(onmessage = () => {}) {
    this.#id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.#id, this);
  }

  get id() {
    return this.#id;
  }

  get closed() {
    return this.#closed;
  }

  close() {
    this.#closed = true;
    channels.delete(this.#id);
  }

  toJSON() {
    return { [CHANNEL_MARKER]: this.#id };
  }

  receive(index, message) {
    if (this.#closed || !Number.isInteger(index) || index < this.#next) return;
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next);
      this.#early.delete(this.#next);
      this.#next += 1;
      try {
        this.onmessage(next);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

// Lets the event module route pushed events; returns the function that removes the handler.
export function registerEventHandler(event, eventId, handler) {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Map();
    eventHandlers.set(event, handlers);
  }
  handlers.set(eventId, handler);
  return () => {
    handlers.delete(eventId);
    if (handlers.size === 0 && eventHandlers.get(event) === handlers) eventHandlers.delete(event);
  };
}

function deliverEvent(event, payload) {
  const handlers = eventHandlers.get(event);
  if (!handlers) return;
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event, id, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

function receive(batch) {
  const items = typeof batch === 'string' ? JSON.parse(batch) : batch;
  if (!Array.isArray(items)) return;
  for (const item of items) {
    if (item === null || typeof item !== 'object') continue;
    if (Object.hasOwn(item, 'channel')) {
      channels.get(item.channel)?.receive(item.index, item.message ?? null);
    } else if (Object.hasOwn(item, 'answer')) {
      receivePart(item);
    } else if (typeof item.event === 'string') {
      deliverEvent(item.event, item.payload ?? null);
    }
  }
}

if (!Object.hasOwn(globalThis, '__qvReceive')) {
  Object.defineProperty(globalThis, '__qvReceive', {
    value: receive,
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
