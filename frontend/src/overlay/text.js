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
