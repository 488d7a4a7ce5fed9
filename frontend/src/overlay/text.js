// Typing and summary rules of the result card; no DOM here.

export const SUMMARY_WINDOW = 300;

// The script engine's white space: that is what \s matches.
const WHITE_SPACE = /\s/;

// Each white-space character is a token of its own, each run of other
// characters one token.
export function splitTokens(text) {
  return text.split(/(\s)/).filter((piece) => piece !== '');
}

// The first sentence of the typed text, when a sentence end ('.', '!' or '?'
// followed by white space or ending the part looked at) lies within its first
// 300 UTF-16 units; otherwise null.
export function findSummary(typedText) {
  const part = typedText.slice(0, SUMMARY_WINDOW);
  for (let i = 0; i < part.length; i += 1) {
    const ch = part[i];
    if (ch !== '.' && ch !== '!' && ch !== '?') continue;
    if (i === part.length - 1 || WHITE_SPACE.test(part[i + 1])) {
      return typedText.slice(0, i + 1).trim();
    }
  }
  return null;
}

// Typing keeps to a token a tick until the answer runs this far ahead of the
// card (in UTF-16 units); past it each tick types about a fortieth of what
// waits, so the card is back within reach in about a second.
export const CATCH_UP_AFTER = 2000;
const CATCH_UP_TICKS = 40;
// The most one tick types, and the longest token: a run of other characters
// longer than this is typed in parts.
export const STEP_LIMIT = 512;
// The most of one answer the card types. The card shows a few hundred
// characters without scrolling, and the layout of each tick grows with what
// the card holds; the whole answer is shown once it is complete.
export const TYPING_LIMIT = 32 * 1024;

// UTF-16 units to type in a tick with `queued` waiting: 1 means one token.
export function stepUnits(queued) {
  if (queued <= CATCH_UP_AFTER) return 1;
  return Math.min(STEP_LIMIT, Math.ceil(queued / CATCH_UP_TICKS));
}

// Whether a cut at `at` would part a surrogate pair.
function partsPair(text, at) {
  const before = text.charCodeAt(at - 1);
  const after = text.charCodeAt(at);
  return before >= 0xd800 && before <= 0xdbff && after >= 0xdc00 && after <= 0xdfff;
}

// `text` cut to at most `units` units, a surrogate pair never parted.
function clip(text, units) {
  if (text.length <= units) return text;
  return text.slice(0, partsPair(text, units) ? units - 1 : units);
}

const NON_SPACE_RUN = new RegExp(`\\S{1,${STEP_LIMIT}}`, 'y');

// The answer's pieces waiting to be typed, in the tokens of splitTokens (a
// token never spans two pieces). Tokens are read off the front where they lie,
// so taking one costs the same however much waits.
export class TokenQueue {
  #pieces = [];
  #head = 0; // the piece being read
  #offset = 0; // units of it already taken
  #queued = 0;
  #accepted = 0;

  // UTF-16 units waiting.
  get length() {
    return this.#queued;
  }

  // Queues a piece; what would take the answer past TYPING_LIMIT is left out.
  push(text) {
    const piece = clip(text, TYPING_LIMIT - this.#accepted);
    if (piece === '') return;
    this.#pieces.push(piece);
    this.#queued += piece.length;
    this.#accepted += piece.length;
  }

  clear() {
    this.#pieces = [];
    this.#head = 0;
    this.#offset = 0;
    this.#queued = 0;
  }

  // The next token ('' when nothing waits).
  nextToken() {
    const piece = this.#pieces[this.#head];
    if (piece === undefined) return '';
    let end = this.#offset + 1;
    if (!WHITE_SPACE.test(piece[this.#offset])) {
      NON_SPACE_RUN.lastIndex = this.#offset;
      NON_SPACE_RUN.test(piece);
      end = NON_SPACE_RUN.lastIndex;
      if (partsPair(piece, end)) end -= 1;
    }
    return this.#cut(piece, end);
  }

  // Whole tokens of about `units` units ('' when nothing waits): at least one
  // token, and a run that `units` cuts into is taken to its end, or STEP_LIMIT
  // units further at most.
  take(units) {
    let taken = '';
    do {
      const piece = this.#pieces[this.#head];
      if (piece === undefined) break;
      let end = Math.min(piece.length, this.#offset + Math.max(1, units - taken.length));
      if (end < piece.length && !WHITE_SPACE.test(piece[end - 1])) {
        NON_SPACE_RUN.lastIndex = end;
        if (NON_SPACE_RUN.test(piece)) end = NON_SPACE_RUN.lastIndex;
      }
      if (partsPair(piece, end) && end - 1 > this.#offset) end -= 1;
      taken += this.#cut(piece, end);
    } while (taken.length < units);
    return taken;
  }

  // Takes `piece` up to `end` and moves on past it when it is used up.
  #cut(piece, end) {
    const taken = piece.slice(this.#offset, end);
    this.#queued -= taken.length;
    this.#offset = end;
    if (end === piece.length) {
      this.#pieces[this.#head] = undefined;
      this.#head += 1;
      this.#offset = 0;
      // Let go of the used-up slots now and then, never more than once per
      // as many pieces as stay.
      if (this.#head >= 1024 && this.#head * 2 >= this.#pieces.length) {
        this.#pieces = this.#pieces.slice(this.#head);
        this.#head = 0;
      }
    }
    return taken;
  }
}
