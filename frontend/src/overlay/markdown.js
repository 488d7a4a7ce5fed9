// The answer comes from an outside service: its Markdown is rendered and then
// sanitised before it reaches the page, and only as nodes, never as markup text.
// Rendering can take far longer than an answer's size suggests, so a finished
// answer is rendered off the page's thread within a time budget, and what
// cannot be rendered in time, or at all, is shown as plain text.
import DOMPurify from 'dompurify';

import { plainTextNodes } from '../plain_text.js';
import { NESTING_LIMIT, RENDER_BUDGET_MS, RENDER_LIMIT_MS, SHOW_BUDGET_MS, markdown, tooCostly } from './blocks.js';

const purifier = DOMPurify(window);

const FORBIDDEN_TAGS = [
  'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet',
  'form', 'input', 'button', 'select', 'option', 'textarea', 'video', 'audio', 'source',
  'track', 'picture', 'portal',
];
const FORBIDDEN_ATTRIBUTES = ['style', 'id', 'name', 'srcset', 'action', 'formaction', 'ping', 'background', 'poster'];

const WEB_ADDRESS = /^https?:\/\//i;
const DATA_IMAGE = /^data:image\//i;

// Links may only leave for the web, in the user's browser, and images may only
// be carried inside the answer: nothing is fetched from elsewhere.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'A') {
    const href = (node.getAttribute('href') ?? '').trim();
    if (WEB_ADDRESS.test(href)) {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    } else {
      node.removeAttribute('href');
      node.removeAttribute('target');
    }
  } else if (node.nodeName === 'IMG') {
    const src = (node.getAttribute('src') ?? '').trim();
    if (!DATA_IMAGE.test(src)) node.removeAttribute('src');
  }
});

const PURIFY_OPTIONS = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
  ALLOW_DATA_ATTR: false,
  RETURN_DOM_FRAGMENT: true,
};

const sanitised = (html) => purifier.sanitize(html, PURIFY_OPTIONS);

// The class of the parts of an answer shown as plain text.
export const PLAIN_PART = 'plain-part';
// The class of the parts of a long rendered answer.
export const RENDERED_PART = 'render-part';

const plainText = (text) => {
  const fragment = document.createDocumentFragment();
  fragment.append(...plainTextNodes(text, PLAIN_PART));
  return fragment;
};

export function renderMarkdown(text) {
  return sanitised(markdown.parse(text ?? '', { async: false }));
}

// Replaces the element's content with the rendered text at once: for short
// texts. Text marked cannot render is shown as it is.
export function showMarkdown(element, text) {
  let content;
  try {
    content = renderMarkdown(text);
  } catch {
    content = plainText(text ?? '');
  }
  element.replaceChildren(content);
}

// --- a finished answer -----------------------------------------------------------

// Rendered HTML up to this length goes in at once, as one sanitised piece.
const AT_ONCE_HTML = 64 * 1024;
// Past it, blocks are sanitised and put in until a task has taken this long.
const TASK_MS = 16;

let worker = null;
let nextRequest = 0;
const waiting = new Map(); // request id -> resolve(blocks or null)

function giveUpWorker() {
  worker?.terminate();
  worker = null;
  for (const resolve of waiting.values()) resolve(null);
  waiting.clear();
}

function renderWorker() {
  if (worker === null) {
    worker = new Worker(new URL('./render_worker.js', import.meta.url), { type: 'module' });
    worker.addEventListener('message', ({ data: { id, blocks } }) => {
      waiting.get(id)?.(blocks);
      waiting.delete(id);
    });
    // A worker that cannot start renders nothing: its answers are plain text.
    worker.addEventListener('error', giveUpWorker);
  }
  return worker;
}

// The text's blocks from the worker, or null when it fails or takes longer
// than RENDER_LIMIT_MS; a worker that takes that long is ended.
function renderOffThread(text) {
  return new Promise((resolve) => {
    const id = ++nextRequest;
    const timer = setTimeout(() => {
      if (waiting.has(id)) giveUpWorker();
    }, RENDER_LIMIT_MS);
    waiting.set(id, (blocks) => {
      clearTimeout(timer);
      resolve(blocks);
    });
    try {
      renderWorker().postMessage({ id, text });
    } catch {
      giveUpWorker();
    }
  });
}

const LATE = Symbol('late');
const budget = () => new Promise((resolve) => setTimeout(() => resolve(LATE), RENDER_BUDGET_MS));

// Lets the page paint and take input; not a timer, which a page in the
// background would slow down.
const nextTask = () =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

const current = new Map(); // element -> the job filling it

// Cancels what fills `element`, or every element when none is given; with
// nothing left to fill, the worker stops too.
export function stopShowing(element) {
  if (element === undefined) current.clear();
  else current.delete(element);
  if (current.size === 0 && waiting.size > 0) giveUpWorker();
}

function rendered(html) {
  const element = document.createElement('div');
  element.className = RENDERED_PART;
  element.append(sanitised(html));
  return element;
}

// Each block as its plain text in a part of its own, to be rendered in place.
function placeholders(blocks) {
  return blocks.map((block) => {
    const element = document.createElement('div');
    element.className = RENDERED_PART;
    element.append(plainText(block.text));
    return element;
  });
}

// Fills `element` with the blocks, a few per task, until the deadline; the
// blocks left then go in as plain text, so that the whole answer is on view,
// and are rendered in place afterwards. Calls onShown once the whole answer
// is on view.
async function fill(element, job, blocks, deadline, onStart, onShown) {
  const live = () => current.get(element) === job;
  const htmlLength = blocks.reduce((sum, block) => sum + (block.html?.length ?? 0), 0);
  onStart();
  if (blocks.every((block) => block.html !== null) && htmlLength <= AT_ONCE_HTML) {
    element.replaceChildren(sanitised(blocks.map((block) => block.html).join('')));
    onShown();
    return;
  }
  element.replaceChildren();
  let next = 0;
  let taskStart = performance.now();
  for (; next < blocks.length && performance.now() < deadline; next += 1) {
    const block = blocks[next];
    element.append(block.html === null ? plainText(block.text) : rendered(block.html));
    if (performance.now() - taskStart > TASK_MS) {
      await nextTask();
      if (!live()) return;
      taskStart = performance.now();
    }
  }
  const left = blocks.slice(next);
  const rest = placeholders(left);
  element.append(...rest);
  onShown();
  for (const [i, block] of left.entries()) {
    if (block.html === null) continue;
    await nextTask();
    if (!live()) return;
    rest[i].replaceChildren(sanitised(block.html));
  }
}

// Shows the answer in `element`, replacing what an earlier call was still
// putting there. Answers true once all of it is on view (rendered, or as
// plain text where rendering takes longer than its budget, to be rendered in
// place once it can), false when cancelled first (stopShowing, or a later
// call for the same element). onStart is called just before the element's
// content is first replaced: an element put on view then is styled and laid
// out a part at a time as the parts come, not all at once.
export function showAnswer(element, text, onStart = () => {}) {
  const source = text ?? '';
  const job = {};
  current.set(element, job);
  const live = () => current.get(element) === job;
  const deadline = performance.now() + SHOW_BUDGET_MS;
  return new Promise((resolve) => {
    let shown = false;
    let started = false;
    const start = () => {
      if (!started) onStart();
      started = true;
    };
    const onShown = () => {
      shown = true;
      resolve(true);
    };
    const asPlainText = () => {
      start();
      element.replaceChildren(plainText(source));
      if (!shown) onShown();
    };
    (async () => {
      const request = renderOffThread(source);
      let blocks = await Promise.race([request, budget()]);
      if (!live()) return;
      if (blocks === LATE) {
        // On view as plain text now; rendered once the worker is done.
        asPlainText();
        blocks = await request;
        if (!live()) return;
      }
      if (blocks === null) {
        if (!shown) asPlainText();
        return;
      }
      try {
        await fill(element, job, blocks, shown ? -Infinity : deadline, start, shown ? () => {} : onShown);
      } catch {
        if (live()) asPlainText();
      }
    })().finally(() => {
      if (live()) current.delete(element);
      if (!shown) resolve(false);
    });
  });
}

// --- the answer as it is typed -----------------------------------------------------

// Raw HTML and link definitions act across blocks: the HTML parser carries an
// open tag on, and a definition changes links above it.
function reachesAcross(tokens) {
  if (Object.keys(tokens.links ?? {}).length > 0) return true;
  const pending = [...tokens];
  while (pending.length > 0) {
    const token = pending.pop();
    if (Array.isArray(token)) {
      pending.push(...token);
    } else if (token && typeof token === 'object') {
      if (token.type === 'html' || token.type === 'def') return true;
      for (const key of ['tokens', 'items', 'header', 'rows']) if (token[key]) pending.push(token[key]);
    }
  }
  return false;
}

// The most text that is lexed and rendered again as the answer grows: about
// what a tick can render.
export const OPEN_LIMIT = 4096;
// A paragraph or code block past OPEN_LIMIT goes on growing in segments: the
// most of it rendered again on each call.
export const SEGMENT_LIMIT = 1024;
// A call whose rendering takes longer than this ends rendering for the rest
// of the answer, which is then typed as plain text.
export const SLOW_CALL_MS = 40;

const OPENING_FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK_LINE = /\n[ \t]*\n/;
// A line that may yet turn out to close a code block.
const MAY_CLOSE = /^ {0,3}[`~]*[ \t]*$/;

// The line in `text` that closes `fence`, among those that start after a line
// end: { start, end } (end past its line end), or null.
function closingFence(text, fence) {
  const mark = fence[0] === '`' ? '`' : '~';
  const found = new RegExp(`\\n {0,3}${mark}{${fence.length},}[ \\t]*\\n`).exec(text);
  return found === null ? null : { start: found.index + 1, end: found.index + found[0].length };
}

// Quote and list markers at a line's start, each opening a block in the one before.
const CONTAINER_MARKERS = /^(?:[ \t]{0,3}(?:>|(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$))[ \t]?)+/;

// Whether a line of `text` touched from `from` on opens more blocks inside
// each other than NESTING_LIMIT.
function nestsDeeply(text, from) {
  const start = text.lastIndexOf('\n', from - 1) + 1;
  for (const line of text.slice(start).split('\n')) {
    const markers = CONTAINER_MARKERS.exec(line)?.[0];
    if (markers !== undefined && markers.replace(/[^>*+\-.)]/g, '').length > NESTING_LIMIT) return true;
  }
  return false;
}

// An answer that grows at its end, as the card types it. The blocks that later
// text can no longer change are rendered and sanitised once; each call renders
// only the last two blocks again (text typed next can still turn the block
// before the last into something else: "2" becoming the list item "2."), so a
// tick costs about the same at any length. The content is what showMarkdown
// gives for the whole text, with these exceptions:
// - a paragraph or an open code block longer than OPEN_LIMIT keeps growing in
//   segments: a paragraph's inline Markdown is rendered a segment at a time, a
//   code block's text goes in as it is;
// - any other block longer than OPEN_LIMIT, or a whole text that must be
//   rendered at once and outgrows it, stays as it is from then on;
// - after a block too costly to lay out, a call that took longer than
//   SLOW_CALL_MS, or text marked fails on, the rest is typed as plain text.
export class GrowingMarkdown {
  #element;
  #all = ''; // the text so far, line ends as the lexer reads them; null past OPEN_LIMIT
  #tail = ''; // the part of it not rendered for good
  #open = []; // the nodes rendered again on each call
  #afterCr = false; // the text so far ends with a CR, now a line feed
  #whole = false;
  #stopped = false;
  // A block past OPEN_LIMIT: its kind, the element it grows in, and the text
  // not yet there for good (a paragraph's open segment, a code block's line
  // that may close it).
  #long = null;
  #plain = null; // the element plain text goes on into

  constructor(element) {
    this.#element = element;
    element.replaceChildren();
  }

  append(piece) {
    if (this.#stopped || piece === '') return;
    // A CR LF split between two pieces is one line end.
    let text = this.#afterCr && piece[0] === '\n' ? piece.slice(1) : piece;
    this.#afterCr = piece.endsWith('\r');
    text = text.replace(/\r\n?/g, '\n');
    if (text === '') return;
    if (this.#plain !== null) {
      this.#appendPlain(text);
      return;
    }
    const start = performance.now();
    try {
      this.#grow(text);
    } catch {
      this.#failed(text);
      return;
    }
    if (performance.now() - start > SLOW_CALL_MS) this.#toPlain('');
  }

  #grow(text) {
    if (this.#all !== null) this.#all = this.#all.length + text.length > OPEN_LIMIT ? null : this.#all + text;
    if (this.#whole) {
      this.#showWhole();
      return;
    }
    if (this.#long !== null) {
      if (this.#long.kind === 'code') this.#growCode(text);
      else this.#growParagraph(text);
      return;
    }
    this.#tail += text;
    // Deep nesting costs the lexer far more than its length: it is not lexed.
    if (nestsDeeply(this.#tail, this.#tail.length - text.length)) {
      this.#dropOpen();
      this.#toPlain(this.#tail);
      return;
    }
    const tokens = markdown.lexer(this.#tail);
    const read = tokens.reduce((length, token) => length + token.raw.length, 0);
    if (read !== this.#tail.length || reachesAcross(tokens)) {
      this.#whole = true;
      this.#showWhole();
      return;
    }
    if (tokens.some(tooCostly)) {
      this.#dropOpen();
      this.#toPlain(this.#tail);
      return;
    }
    this.#dropOpen();
    if (this.#tail.length > OPEN_LIMIT) {
      this.#startLong(tokens);
      return;
    }
    let keep = 0;
    for (let i = tokens.length - 1, blocks = 0; i >= 0; i -= 1) {
      if (tokens[i].type !== 'space' && (blocks += 1) === 2) {
        keep = i;
        break;
      }
    }
    if (keep > 0) this.#settle(tokens.slice(0, keep));
    this.#showOpen(sanitised(markdown.parser(tokens.slice(keep))), this.#element);
  }

  #dropOpen() {
    for (const node of this.#open) node.remove();
    this.#open = [];
  }

  #showOpen(fragment, into) {
    this.#open = [...fragment.childNodes];
    into.append(fragment);
  }

  // Renders `tokens` for good and takes their text off the tail.
  #settle(tokens) {
    this.#element.append(sanitised(markdown.parser(tokens)));
    this.#tail = this.#tail.slice(tokens.reduce((length, token) => length + token.raw.length, 0));
  }

  // The tail outgrew OPEN_LIMIT: all but its last block are rendered for good;
  // a last paragraph or open code block goes on in segments, and after one
  // that is closed a new tail starts.
  #startLong(tokens) {
    let last = tokens.length - 1;
    while (last > 0 && tokens[last].type === 'space') last -= 1;
    const block = tokens[last];
    const fence = block.type === 'code' ? OPENING_FENCE.exec(block.raw)?.[1] : undefined;
    const closed = last < tokens.length - 1 || (fence !== undefined && closingFence(`${block.raw}\n`, fence) !== null);
    this.#settle(tokens);
    if (closed && (block.type === 'paragraph' || fence !== undefined)) return;
    const rendered = this.#element.lastElementChild;
    const into = fence !== undefined ? rendered?.querySelector('code') : rendered;
    if (closed || (block.type !== 'paragraph' && fence === undefined) || !into) {
      this.#stopped = true;
      return;
    }
    if (fence !== undefined) {
      // The code as rendered ends with a line end, the text maybe not.
      const lineStart = block.raw.endsWith('\n');
      const last = into.lastChild;
      if (!lineStart && last?.nodeType === Node.TEXT_NODE) last.data = last.data.replace(/\n$/, '');
      this.#long = { kind: 'code', into, fence, open: '', lineStart };
    } else {
      // The paragraph as rendered loses the white space at its end.
      this.#long = { kind: 'paragraph', into, open: /\s*$/.exec(block.raw)[0] };
    }
  }

  #growCode(text) {
    const long = this.#long;
    // Text held back starts at a line start.
    const lineStart = long.open !== '' || long.lineStart;
    const seen = `${long.open}${text}`;
    const shift = lineStart ? 1 : 0;
    const close = closingFence(`${lineStart ? '\n' : ''}${seen}`, long.fence);
    if (close !== null) {
      long.into.append(seen.slice(0, close.start - shift));
      this.#endLong(seen.slice(close.end - shift));
      return;
    }
    const lastLine = seen.lastIndexOf('\n') + 1;
    const hold = (lastLine > 0 || lineStart) && MAY_CLOSE.test(seen.slice(lastLine)) ? seen.slice(lastLine) : '';
    const shown = seen.slice(0, seen.length - hold.length);
    if (shown !== '') long.into.append(shown);
    long.open = hold;
    long.lineStart = hold === '' ? seen.endsWith('\n') : true;
  }

  #growParagraph(text) {
    const long = this.#long;
    const seen = `${long.open}${text}`;
    const end = BLANK_LINE.exec(seen);
    let open = end === null ? seen : seen.slice(0, end.index);
    this.#dropOpen();
    if (end === null && open.length > SEGMENT_LIMIT) {
      // Up to its last word the segment is rendered for good; white space at
      // its end stays open, as it may begin a blank line.
      let cut = open.search(/\s\S+$/) + 1;
      if (cut <= 0) cut = open.trimEnd().length;
      long.into.append(sanitised(markdown.parseInline(open.slice(0, cut))));
      open = open.slice(cut);
    }
    const rendered = sanitised(markdown.parseInline(open));
    if (end !== null) {
      long.into.append(rendered);
      this.#endLong(seen.slice(end.index));
      return;
    }
    long.open = open;
    this.#showOpen(rendered, long.into);
  }

  // The long block ended: what follows it starts a new tail.
  #endLong(rest) {
    this.#long = null;
    this.#tail = '';
    this.#open = [];
    if (rest !== '') this.#grow(rest);
  }

  // Rendering failed on the text not yet there for good: it and what follows
  // go on as plain text.
  #failed(text) {
    if (this.#whole) {
      this.#element.replaceChildren();
      this.#toPlain(this.#all ?? '');
      return;
    }
    this.#dropOpen();
    this.#toPlain(this.#long !== null ? `${this.#long.open}${text}` : this.#tail);
  }

  #toPlain(pending) {
    this.#long = null;
    this.#plain = document.createElement('div');
    this.#plain.className = PLAIN_PART;
    this.#element.append(this.#plain);
    this.#appendPlain(pending);
  }

  // Plain text goes in parts, so that a tick lays out a part at most.
  #appendPlain(text) {
    if (this.#plain.textContent.length + text.length > SEGMENT_LIMIT * 4) {
      this.#plain = document.createElement('div');
      this.#plain.className = PLAIN_PART;
      this.#element.append(this.#plain);
    }
    if (text !== '') this.#plain.append(text);
  }

  #showWhole() {
    if (this.#all === null) {
      this.#stopped = true;
      return;
    }
    this.#element.replaceChildren(renderMarkdown(this.#all));
  }
}

// --- readying a page -----------------------------------------------------------

// A little of each kind of block and span answers hold, a kind a piece: each
// piece's layout loads a font or two at most.
const SAMPLE = [
  'Text',
  ' with **bold**',
  ' and *emphasis*',
  ', `code`',
  ' and a [link](https://example.com/).\n\n',
  '## A heading\n\n',
  '- an item\n\n1. a step\n\n',
  '> a quote\n\n',
  '```\nint code = 1;\n```\n\n',
  '| a | b |\n|---|---|\n| 1 | 2 |\n',
];

// Types a sample answer into `element`, which is to be laid out but out of
// sight, a piece a task, and lays each piece out in a task of its own: a
// process's first answer otherwise met the renderer's code not yet compiled
// and the fonts of its styles not yet loaded, 50-70 ms of one typing tick and
// the layout after it.
export async function warmUp(element) {
  const typed = new GrowingMarkdown(element);
  for (const piece of SAMPLE) {
    await nextTask();
    typed.append(piece);
    await nextTask();
    void element.offsetHeight;
  }
}
