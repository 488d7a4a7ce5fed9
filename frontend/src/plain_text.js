// Long text shown as it is, in parts of a bounded size: a page's style gives
// the parts `content-visibility: auto`, so only the parts in view are laid
// out, however long the whole.

export const PART_LENGTH = 4 * 1024;

// Parts end at a line end where one lies in the last quarter of a part, and
// never inside a surrogate pair.
export function plainParts(text) {
  const parts = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + PART_LENGTH);
    if (end < text.length) {
      // Looked for in the last quarter only: a search back through the whole
      // text made a long text without line ends cost its length squared.
      const quarter = at + (PART_LENGTH * 3) / 4;
      const lineEnd = text.slice(quarter, end).lastIndexOf('\n');
      if (lineEnd >= 0) end = quarter + lineEnd + 1;
      else if (/[\uDC00-\uDFFF]/.test(text[end])) end -= 1;
    }
    parts.push(text.slice(at, end));
    at = end;
  }
  return parts;
}

// One element of `className` for each part, its text as plain text.
export function plainTextNodes(text, className) {
  return plainParts(text).map((part) => {
    const element = document.createElement('div');
    element.className = className;
    element.textContent = part;
    return element;
  });
}
