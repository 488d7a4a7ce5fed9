// The overlay page's elements and its page-wide state; one set per page.

const startingState = () => ({
  pageState: 'loading', // "loading", "idle", "drawing", "analyzing" or "result"
  drawMode: 'circle',
  strokePoints: [],
  isDrawing: false,
  fallbackWindowInfo: null,
  debugOn: false,
  screenOrigin: { x: 0, y: 0 },
  pointerInside: false,
  fullText: '',
});

export const state = startingState();

// For the next overlay that takes the page as it stands.
export function resetState() {
  Object.assign(state, startingState());
}

const byId = (id) => document.getElementById(id);

export const el = {
  screenshotLayer: byId('screenshot-layer'),
  highlightCanvas: byId('highlight-canvas'),
  drawCanvas: byId('draw-canvas'),
  cursorDot: byId('cursor-dot'),
  hint: byId('hint'),
  card: byId('result-card'),
  copyButton: byId('copy-card'),
  closeButton: byId('close-card'),
  cardBody: byId('card-body'),
  summary: byId('card-summary'),
  summaryBody: byId('summary-body'),
  moreButton: byId('more-btn'),
  detail: byId('card-detail'),
  detailBody: byId('detail-body'),
  context: byId('card-context'),
};

export { isShown, setShown } from '../shown.js';

export function viewport() {
  return { width: window.innerWidth, height: window.innerHeight };
}
