// The main page's start: wiring every pane, then the start sequence.
import { decideOnboarding, hideLoadingCover, wireFrame } from './frame.js';
import { loadHistory, wireHistory } from './history.js';
import { loadProviderKeys, wireKeys } from './keys.js';
import { loadPersonas, wirePersonas } from './personas.js';
import { loadDrawMode, loadLanguage, loadShortcut, wireSettings } from './settings.js';
import { refreshAccountPanel, wireAccountPanel } from './account.js';
import { byId } from './state.js';

// Each section button slides its pane in; the pane's back button slides it out.
const PANES = [
  ['open-history-btn', 'history-back-btn', 'show-history', loadHistory],
  ['open-personas-btn', 'personas-back-btn', 'show-personas', null],
  ['open-keys-btn', 'keys-back-btn', 'show-keys', null],
];

function wirePanes() {
  const slide = byId('view-slide');
  for (const [open, back, shown, onOpen] of PANES) {
    byId(open).addEventListener('click', () => {
      slide.classList.add(shown);
      if (onOpen) void onOpen();
    });
    byId(back).addEventListener('click', () => slide.classList.remove(shown));
  }
}

export async function initMainWindow() {
  wireFrame();
  wirePanes();
  wireSettings();
  wireKeys();
  wirePersonas();
  wireHistory();
  // Started together, in this order; each finishes when its answers come.
  void loadProviderKeys();
  void loadHistory();
  void loadDrawMode();
  void loadShortcut();
  void loadPersonas();
  void wireAccountPanel();
  void refreshAccountPanel();
  await loadLanguage();
  hideLoadingCover();
  await decideOnboarding();
}
