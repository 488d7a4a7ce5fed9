// The answer comes from an outside service: its Markdown is rendered and then
// sanitised before it reaches the page, and only as nodes, never as markup text.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const markdown = new Marked({ gfm: true, breaks: false });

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

export function renderMarkdown(text) {
  return sanitised(markdown.parse(text ?? '', { async: false }));
}

// Replaces the element's content with the rendered text.
export function showMarkdown(element, text) {
  element.replaceChildren(renderMarkdown(text));
}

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
// what a tick can render. Text past it that no block boundary has settled is
// not shown until the whole answer is.
export const OPEN_LIMIT = 4096;

// An answer that grows at its end, as the card types it. The blocks that later
// text can no longer change are rendered and sanitised once; each call renders
// only the last two blocks again (text typed next can still turn the block
// before the last into something else: "2" becoming the list item "2."), so a
// tick costs about the same at any length. The content is always what
// showMarkdown gives for the whole text, until the text not yet settled, or a
// whole text that must be rendered at once, outgrows OPEN_LIMIT: from then on
// the content stays as it is.
export class GrowingMarkdown {
  #element;
  #all = ''; // the text so far, line ends as the lexer reads them; null past OPEN_LIMIT
  #tail = ''; // the part of it not rendered for good
  #open = []; // the nodes rendered again on each call
  #afterCr = false; // the text so far ends with a CR, now a line feed
  #whole = false;
  #stopped = false;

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
    if (this.#all !== null) this.#all = this.#all.length + text.length > OPEN_LIMIT ? null : this.#all + text;
    if (this.#whole) {
      this.#showWhole();
      return;
    }
    this.#tail += text;
    if (this.#tail.length > OPEN_LIMIT) {
      this.#stopped = true;
      return;
    }
    const tokens = markdown.lexer(this.#tail);
    const read = tokens.reduce((length, token) => length + token.raw.length, 0);
    if (read !== this.#tail.length || reachesAcross(tokens)) {
      this.#whole = true;
      this.#showWhole();
      return;
    }
    let keep = 0;
    for (let i = tokens.length - 1, blocks = 0; i >= 0; i -= 1) {
      if (tokens[i].type !== 'space' && (blocks += 1) === 2) {
        keep = i;
        break;
      }
    }
    for (const node of this.#open) node.remove();
    if (keep > 0) {
      const settled = tokens.slice(0, keep);
      this.#element.append(sanitised(markdown.parser(settled)));
      this.#tail = this.#tail.slice(settled.reduce((length, token) => length + token.raw.length, 0));
    }
    const open = sanitised(markdown.parser(tokens.slice(keep)));
    this.#open = [...open.childNodes];
    this.#element.append(open);
  }

  #showWhole() {
    if (this.#all === null) {
      this.#stopped = true;
      return;
    }
    showMarkdown(this.#element, this.#all);
  }
}
