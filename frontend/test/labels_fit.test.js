// Every button, tab and title of the main page shows its whole text in each of
// the nineteen languages at the main window's own size: wrapped or fitting,
// never cut, ended with an ellipsis or broken inside a word.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { LANGUAGE_CODES } from '../src/i18n/index.js';
import { SAMPLE_KEYS, historyEntry, mainStore, storedPersona, suiteTabs } from './main_fakes.js';

const tabs = suiteTabs();

// The labels drawn cut in the page as it stands, every pane and dialog laid
// out at once (the panes sit side by side; the dialogs are opened).
function clippedLabels(page) {
  return page.evaluate(() => {
    for (const modal of document.querySelectorAll('.modal')) modal.classList.add('open');
    const labels = document.querySelectorAll(
      'button, [role="tab"], .pane-title, .modal-title, .section-label, .ob-title',
    );
    const context = document.createElement('canvas').getContext('2d');
    // A word wider than its line is broken inside: scripts that break
    // anywhere (Chinese, Japanese, Korean) aside.
    const brokenWord = (label, style) => {
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const line = label.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return label.textContent
        .split(/\s+/)
        .filter((word) => word && !/[\u3000-\u9fff\uac00-\ud7af]/.test(word))
        .find((word) => context.measureText(word).width > line + 0.5);
    };
    const cut = [];
    for (const label of labels) {
      const text = label.textContent.trim();
      if (!text || label.getClientRects().length === 0) continue;
      const style = getComputedStyle(label);
      const wide = label.scrollWidth > label.clientWidth;
      const tall = label.scrollHeight > label.clientHeight;
      const broken = brokenWord(label, style);
      if (wide || tall)
        cut.push(`${text} (${wide ? 'width' : 'height'}${style.textOverflow === 'ellipsis' ? ', …' : ''})`);
      else if (broken) cut.push(`${text} (broken in "${broken}")`);
    }
    return cut;
  });
}

test('no button, tab or title is cut in any language, in any pane or dialog', async () => {
  const cut = {};
  for (const language of Object.keys(LANGUAGE_CODES)) {
    // Set up and signed in with rows in every list; then as on a first start,
    // without keys (the warning) and with the onboarding.
    const stores = [
      mainStore({
        language,
        keys: SAMPLE_KEYS,
        personas: [storedPersona()],
        history: [historyEntry()],
        account: { signed_in: true, email: 'user@example.com' },
      }),
      mainStore({ language, onboardingDone: false }),
    ];
    for (const store of stores) {
      const { page } = await tabs.openMain(store);
      const labels = await clippedLabels(page);
      if (labels.length > 0) cut[language] = [...new Set([...(cut[language] ?? []), ...labels])];
    }
  }
  assert.deepEqual(cut, {});
});
