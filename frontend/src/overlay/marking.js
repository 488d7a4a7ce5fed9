// The overlay page's start-up, marking, keys and closing.
import { forThisWindow, invoke, invokeOr } from '../bridge/core.js';
import { getCurrentWindow, keepForNextWindow, onEscape } from '../bridge/window.js';
import { setUiLanguage } from '../i18n/index.js';
import { StrokePainter, clearCanvas, resizeCanvases } from './canvas.js';
import { hideCard, placeResultCard, startAnalysis, warmCard, wireCard } from './card.js';
import { DRAW_MODE_STYLES, cropFromStroke } from './geometry.js';
import { showHint, showHintFailure, updateHint } from './hint.js';
import { el, isShown, resetState, state, viewport } from './page.js';

export const INIT_FAILURE_TEXT = 'Failed to initialize. Press Esc to close.';

// A capture that cannot be decoded must not keep the window hidden for good.
const DECODE_WAIT_MS = 1500;
// The card is readied this long after the overlay is up, past its first frames.
const WARM_UP_AFTER_MS = 200;

// The window paints the frozen picture itself, veil included, beneath this
// page from its first frame on; its address says so. The page then asks for no
// capture and lays no veil of its own: once its window is shown it takes the
// window's picture as its own background and only then shows anything, so
// that every pixel it paints from then on is opaque.
const windowPaintsPicture = () => new URLSearchParams(window.location.search).has('backdrop');

export function applyModeStyle() {
  const style = DRAW_MODE_STYLES[state.drawMode];
  el.cursorDot.style.background = style.dot;
  el.cursorDot.style.boxShadow = `0 0 0 2px ${style.dotShadow}`;
  updateHint();
}

export function updateCursor() {
  const marking = state.pageState === 'idle' || state.pageState === 'drawing';
  el.drawCanvas.style.cursor = marking ? 'none' : 'default';
  el.cursorDot.style.opacity = marking && state.pointerInside ? '1' : '0';
}

// Sets the frozen capture as the background and decodes it, so that the window
// is shown with its picture already painted. No animation frame is awaited:
// a hidden window may never get one.
function setBackground(base64) {
  const url = `data:image/png;base64,${base64}`;
  el.screenshotLayer.style.backgroundImage = `url("${url}")`;
  const image = new Image();
  image.src = url;
  return Promise.race([
    image.decode().catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, DECODE_WAIT_MS)),
  ]);
}

// Takes the window's picture into the screenshot layer, a band at a time, the
// bands nearest the pointer first, a few asked for ahead. The window shows the
// page only in the rows it was told the page painted the picture in, so each
// band is told as the next is asked for; the picture goes once the bands asked
// for ahead were read too.
const BANDS_AHEAD = 3;

async function showWindowPicture() {
  const current = getCurrentWindow();
  const canvas = el.screenshotLayer.firstElementChild;
  const asked = Array.from({ length: BANDS_AHEAD }, () => current.pictureBand());
  while (asked.length > 0) {
    const band = await asked.shift();
    if (!band) continue;
    if (canvas.width !== band.width || canvas.height !== band.height) {
      canvas.width = band.width;
      canvas.height = band.height;
    }
    const rows = current.pictureRows(band);
    if (!rows) break;
    canvas.getContext('2d').putImageData(new ImageData(rows, band.width, band.rows), 0, band.top);
    asked.push(current.pictureBand(band));
  }
  current.releasePicture();
}

async function startingDrawMode() {
  const mode = await invokeOr('get_draw_mode', {}, 'latest');
  if (mode === 'circle' || mode === 'highlight') return mode;
  const last = await invokeOr('get_last_draw_mode', {}, 'circle');
  return last === 'highlight' ? 'highlight' : 'circle';
}

function releaseCanvases() {
  globalThis.qvSharedPicture?.release();
  for (const canvas of document.querySelectorAll('canvas')) {
    canvas.width = 0;
    canvas.height = 0;
  }
}

async function initOverlay() {
  const backdrop = windowPaintsPicture();
  try {
    const [capture, windowInfo] = await Promise.all([
      backdrop ? null : invoke('get_cached_screenshot'),
      invoke('get_cached_window_info'),
    ]);
    if (windowInfo) state.fallbackWindowInfo = windowInfo;
    el.hint.style.bottom = '16px';

    let painted = Promise.resolve();
    if (!backdrop) {
      let image = capture?.base64_image ?? null;
      if (!capture) {
        image = (await invokeOr('capture_screen', { crop: null }, null))?.base64_image ?? null;
      }
      if (image) painted = setBackground(image);
    }

    const origin = await invoke('get_overlay_screen_origin');
    state.screenOrigin = { x: origin[0], y: origin[1] };
    state.debugOn = (await invoke('get_debug_mode')) === true;

    setUiLanguage((await invokeOr('get_language', {}, '')) ?? '');
    state.drawMode = await startingDrawMode();

    state.pageState = 'idle';
    updateHint();
    applyModeStyle();
    updateCursor();

    await forThisWindow(() => painted);
    await invoke('show_overlay');
    showHint(true);
  } catch (error) {
    console.error('Init failed:', error);
    invoke('show_overlay').catch(() => {});
    showHintFailure(INIT_FAILURE_TEXT);
    state.pageState = 'idle';
  }
  // Asked for once the window is on the screen, which it does not hold up.
  if (backdrop) await showWindowPicture();
  setTimeout(warmCard, WARM_UP_AFTER_MS);
}

// The stroke on the drawing canvas, painted move by move.
let painter = null;

// Clears the drawing canvas: only what the last stroke painted holds anything.
function clearStroke() {
  painter?.clear();
}

function discardStroke() {
  clearStroke();
  state.pageState = 'idle';
  showHint(true);
  updateCursor();
}

function finishStroke(event) {
  state.isDrawing = false;
  state.strokePoints.push({ x: event.clientX, y: event.clientY });
  const crop = cropFromStroke(state.strokePoints, state.drawMode, viewport());
  if (crop === null) {
    discardStroke();
    return;
  }
  painter.add(state.strokePoints.at(-1));
  painter.close();
  state.pageState = 'analyzing';
  updateCursor();
  placeResultCard(crop);
  startAnalysis(crop);
}

function onPress(event) {
  if (state.pageState !== 'idle' || event.button !== 0) return;
  // A drag that selects nothing still has the engine repaint the box from the
  // press to the pointer on every move.
  event.preventDefault();
  state.isDrawing = true;
  state.pageState = 'drawing';
  state.strokePoints = [{ x: event.clientX, y: event.clientY }];
  clearStroke();
  painter = new StrokePainter(el.drawCanvas, el.highlightCanvas, state.drawMode);
  painter.add(state.strokePoints[0]);
  showHint(false);
}

function onMove(event) {
  el.cursorDot.style.left = `${event.clientX}px`;
  el.cursorDot.style.top = `${event.clientY}px`;
  if (!state.isDrawing) return;
  const point = { x: event.clientX, y: event.clientY };
  state.strokePoints.push(point);
  painter.add(point);
}

function onRelease(event) {
  if (state.isDrawing) finishStroke(event);
}

function onContextMenu(event) {
  event.preventDefault();
  if (state.pageState !== 'idle') return;
  state.drawMode = state.drawMode === 'circle' ? 'highlight' : 'circle';
  applyModeStyle();
  invoke('set_last_draw_mode', { mode: state.drawMode }).catch(() => {});
}

function setPointerInside(inside) {
  state.pointerInside = inside;
  updateCursor();
}

// form: "escape" keeps the drawing mode, "close" (the card's button) returns to circle.
export function dismissResult(form) {
  hideCard();
  state.fullText = '';
  clearStroke();
  clearCanvas(el.highlightCanvas);
  state.pageState = 'idle';
  if (form === 'close') {
    state.drawMode = 'circle';
    applyModeStyle();
  }
  showHint(true);
  updateCursor();
  invoke('set_cursor_hidden', { hidden: true }).catch(() => {});
}

// The framework refuses to close the overlay for the page; close_overlay also
// clears the native side's overlay-open flag.
export async function closeOverlayWindow() {
  try {
    await getCurrentWindow().close();
  } catch {
    await invoke('close_overlay').catch(() => {});
  }
}

async function toggleDebug() {
  try {
    state.debugOn = (await invoke('toggle_debug_mode')) === true;
  } catch {
    return;
  }
  updateHint();
}

// Escape with the card on view in "result" dismisses the card, and the window
// stays (true); in any other state the window is to close (false).
function escapeKeepsWindow() {
  if (!isShown(el.card) || state.pageState !== 'result') return false;
  dismissResult('escape');
  return true;
}

// The native side closes the window on Escape itself, once it asked the page
// (escapeKeepsWindow); a page in a window that does not is told the key.
function onKey(event) {
  if (event.key === 'Escape') {
    if (!escapeKeepsWindow()) closeOverlayWindow();
  } else if ((event.key === 'd' || event.key === 'D') && state.pageState === 'idle') {
    toggleDebug();
  }
}

// The overlay that goes leaves nothing of its own for the next one, which
// takes the page as it stands, and no buffer the size of the screen.
function putAway() {
  hideCard();
  el.summaryBody.replaceChildren();
  el.detailBody.replaceChildren();
  painter = null;
  releaseCanvases();
  el.screenshotLayer.style.backgroundImage = '';
  showHint(false);
  resetState();
  updateCursor();
}

function prepareCanvases() {
  if (windowPaintsPicture()) {
    document.documentElement.classList.add('window-backdrop');
    // Made before the first paint, in device pixels, so that taking the picture
    // in paints only the rows it fills.
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(window.innerWidth * window.devicePixelRatio);
    canvas.height = Math.round(window.innerHeight * window.devicePixelRatio);
    canvas.style.cssText = 'display: block; width: 100%; height: 100%';
    canvas.getContext('2d').clearRect(0, 0, 1, 1);
    el.screenshotLayer.replaceChildren(canvas);
  }
  resizeCanvases();
}

export function startOverlay() {
  prepareCanvases();
  keepForNextWindow({
    putAway,
    reopen: () => {
      prepareCanvases();
      initOverlay();
    },
  });
  window.addEventListener('resize', resizeCanvases);
  // A closed overlay's canvases kept their screen-sized buffers in the shared
  // web process, some 7 MB an opening, however long it then stayed idle.
  window.addEventListener('pagehide', releaseCanvases);
  const canvas = el.drawCanvas;
  canvas.addEventListener('mousedown', onPress);
  canvas.addEventListener('mousemove', onMove);
  canvas.addEventListener('mouseup', onRelease);
  canvas.addEventListener('mouseenter', () => setPointerInside(true));
  canvas.addEventListener('mouseleave', () => setPointerInside(false));
  canvas.addEventListener('contextmenu', onContextMenu);
  document.addEventListener('keydown', onKey);
  onEscape(escapeKeepsWindow);
  wireCard(() => dismissResult('close'));
  initOverlay();
}
