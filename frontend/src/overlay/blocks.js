// The answer's Markdown turned into HTML blocks, with no DOM: the page's own
// typing and the render worker share it. Sanitising is the page's.
import { Marked } from 'marked';

export const markdown = new Marked({ gfm: true, breaks: false });

// Time from the answer to the whole of it on view: the renderer's share, past
// which the answer is shown as plain text until it is rendered, and the
// whole, past which blocks not yet sanitised are shown as plain text until
// they are. A render that takes longer than RENDER_LIMIT_MS is given up.
export const RENDER_BUDGET_MS = 1000;
export const SHOW_BUDGET_MS = 1700;
export const RENDER_LIMIT_MS = 10_000;

// Shapes a page lays out far more slowly than their size suggests: a block
// past one of these is shown as its source text, not rendered.
export const BLOCK_TEXT_LIMIT = 64 * 1024;
export const NESTING_LIMIT = 32;
export const TABLE_COLUMN_LIMIT = 64;
export const TABLE_CELL_LIMIT = 8192;
// About how much of the text goes into one block of the result.
const GROUP_TEXT = 16 * 1024;

const CHILD_KEYS = ['tokens', 'items'];

// How deep the token nests blocks inside blocks (a list in a quote counts 2).
function nesting(token) {
  let deepest = 0;
  const pending = [[token, 1]];
  while (pending.length > 0) {
    const [node, depth] = pending.pop();
    if (node.type === 'list' || node.type === 'blockquote') deepest = Math.max(deepest, depth);
    const inner = node.type === 'list' || node.type === 'blockquote' ? depth + 1 : depth;
    for (const key of CHILD_KEYS) for (const child of node[key] ?? []) pending.push([child, inner]);
  }
  return deepest;
}

export function tooCostly(token) {
  if (token.raw.length > BLOCK_TEXT_LIMIT) return true;
  if (token.type === 'table') {
    const columns = token.header.length;
    return columns > TABLE_COLUMN_LIMIT || columns * (token.rows.length + 1) > TABLE_CELL_LIMIT;
  }
  return (token.type === 'list' || token.type === 'blockquote') && nesting(token) > NESTING_LIMIT;
}

// The text as blocks in order, each { html, text }: its source text, and its
// HTML, or null where the block is too costly to lay out. Joined, the HTML of rendered blocks is what
// marked gives for them at once (its parser renders each top-level token on
// its own; consecutive top-level text tokens stay together). Throws what
// marked throws.
export function renderBlocks(source) {
  const tokens = markdown.lexer(source);
  const blocks = [];
  let group = [];
  let text = '';
  const flush = () => {
    if (group.length > 0) blocks.push({ html: markdown.parser(group), text });
    group = [];
    text = '';
  };
  for (const token of tokens) {
    if (tooCostly(token)) {
      flush();
      blocks.push({ html: null, text: token.raw });
      continue;
    }
    if (text.length >= GROUP_TEXT && !(token.type === 'text' && group.at(-1)?.type === 'text')) flush();
    group.push(token);
    text += token.raw;
  }
  flush();
  return blocks;
}
