// The texts of the main page drawn cut or broken inside a word, found by a
// function that runs in the page itself: the page tests hand it to Chromium,
// the real program's test (tests/e2e/main_window_e2e_test.cpp) sends this
// file to its web view. So it stays one self-contained function, and the
// file holds nothing else.
//
// Every pane is laid out at once (they sit side by side) and every dialog is
// opened.
export function textFaults() {
  // The user's own texts (names, answers, file names), cut to their box on purpose.
  const userText = [
    '.history-table-app',
    '.history-table-preview',
    '.persona-row-name',
    '.persona-row-match',
    '.doc-filename',
    '#history-modal-app',
    '.history-modal-text',
  ].join(', ');
  for (const modal of document.querySelectorAll('.modal')) modal.classList.add('open');
  const faults = [];
  const drawn = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
  // Boxes too small for their text: labels, titles and whatever is cut with "…".
  const boxes = document.querySelectorAll(
    'button, [role="tab"], [data-i18n], .pane-title, .modal-title, .section-label, .ob-title, #history-modal-meta > *',
  );
  for (const box of boxes) {
    const text = box.textContent.trim();
    if (!text || !drawn(box) || box.matches(userText)) continue;
    const style = getComputedStyle(box);
    if (style.display === 'inline') continue;
    // A pixel over: the rounding of a zoomed page's fractional sizes (WebKit).
    const wide = box.scrollWidth > box.clientWidth + 1;
    const tall = box.scrollHeight > box.clientHeight + 1;
    if (wide || tall) faults.push(`${text} (${wide ? 'width' : 'height'}${style.textOverflow === 'ellipsis' ? ', …' : ''})`);
  }
  // Words that run over two lines. Chinese and Japanese break between any two
  // characters and have no blanks between words; every other script here,
  // Korean included, breaks only at blanks, and a compound after its hyphen
  // ("API-|Schlüssel").
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest('script, style, select, option') || !drawn(parent)) continue;
    if (parent.closest(userText)) continue;
    for (const match of node.data.matchAll(/[^\s\-\u2010]+[\-\u2010]?/g)) {
      if (/[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]/.test(match[0])) continue;
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const rects = [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.height > 0);
      // A piece of the word starts below where another ends.
      if (rects.some((above) => rects.some((below) => below.top >= above.bottom - 1)))
        faults.push(`${parent.textContent.trim()} (broken in "${match[0]}")`);
    }
  }
  return faults;
}
