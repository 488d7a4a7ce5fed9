// The result card: the analysis of a marked region, its typed answer with the
// first-sentence summary, the error notices and the hand-off to the history.
import { Channel, errorText, invoke, invokeOr } from '../bridge/core.js';
import { dimOutsideSelection } from './canvas.js';
import { cardPosition, cropParams, screenPointOf } from './geometry.js';
import { GrowingMarkdown, showAnswer, showMarkdown, stopShowing, warmUp } from './markdown.js';
import { el, isShown, setShown, state, viewport } from './page.js';
import { analyzeRequest, chooseWindow, contextLine, historyEntry, noticeFor } from './records.js';
import { SUMMARY_WINDOW, TokenQueue, findSummary, stepUnits } from './text.js';

export const TYPING_INTERVAL_MS = 25;
const COPIED_MARK_MS = 1500;

// Each analysis is a run of its own. Only the run on view may touch the card
// and the page state; one that was dismissed still stores its history entry.
class Run {
  queue = new TokenQueue();
  // The typed text's first SUMMARY_WINDOW units: all the summary test reads.
  typedHead = '';
  typingTimer = null;
  typingStarted = false;
  summaryCut = false;
  request = null;
  typed = null; // the card body as typed so far
}

let liveRun = null;

const isLive = (run) => run === liveRun;

function showWaiting(text) {
  const spinner = document.createElement('span');
  spinner.className = 'spinner';
  const label = document.createElement('span');
  label.className = 'loading-text';
  label.textContent = text;
  el.cardBody.replaceChildren(spinner, label);
}

function showSection(section) {
  setShown(el.cardBody, section === el.cardBody);
  setShown(el.summary, section === el.summary);
  setShown(el.detail, section === el.detail);
}

function showNotice(text) {
  const { title, color, detail } = noticeFor(text);
  const first = document.createElement('span');
  first.style.color = color;
  first.textContent = title;
  const nodes = [first];
  if (detail !== null) nodes.push(document.createElement('br'), detail);
  el.cardBody.replaceChildren(...nodes);
  // A failure after the summary was cut would otherwise stay out of sight.
  showSection(el.cardBody);
}

function stopTyping(run) {
  if (run.typingTimer !== null) {
    clearInterval(run.typingTimer);
    run.typingTimer = null;
  }
}

function startTyping(run) {
  if (run.typingTimer === null) run.typingTimer = setInterval(() => typeNextStep(run), TYPING_INTERVAL_MS);
}

// Types a token, or when far more waits a step of several (stepUnits). While
// the summary test can still change its answer, each token is tested as it is
// typed, so a step cuts the summary where a token a tick would have.
function typeNextStep(run) {
  if (!isLive(run)) {
    stopTyping(run);
    return;
  }
  const { queue } = run;
  if (queue.length === 0) return;
  if (!run.typingStarted) {
    run.typingStarted = true;
    run.typed = new GrowingMarkdown(el.cardBody);
  }
  const units = stepUnits(queue.length);
  let step = '';
  let summary = null;
  do {
    if (run.typedHead.length < SUMMARY_WINDOW) {
      const token = queue.nextToken();
      step += token;
      run.typedHead = (run.typedHead + token).slice(0, SUMMARY_WINDOW);
      summary = findSummary(run.typedHead);
    } else {
      step += queue.take(units - step.length);
    }
  } while (summary === null && step.length < units && queue.length > 0);
  run.typed.append(step);
  if (summary === null) return;
  stopTyping(run);
  run.queue.clear();
  run.summaryCut = true;
  showMarkdown(el.summaryBody, summary);
  showSection(el.summary);
}

function handleMessage(run, message) {
  if (message === null || typeof message !== 'object') return;
  if (message.type === 'delta') {
    if (!isLive(run) || run.summaryCut) return;
    run.queue.push(String(message.text ?? ''));
    startTyping(run);
  } else if (message.type === 'done') {
    const fullText = String(message.full_text ?? '');
    const now = Date.now();
    // Stored first: nothing its rendering does can lose it.
    invoke('save_history_entry', { entry: historyEntry(now, run.request, fullText) }).catch(() => {});
    if (!isLive(run)) return;
    state.fullText = fullText;
    if (!run.summaryCut) {
      stopTyping(run);
      run.queue.clear();
      // The typed card stays on view until the answer's first part comes.
      showAnswer(el.detailBody, fullText, () => {
        if (isLive(run)) showSection(el.detail);
      });
    } else if (isShown(el.detail)) {
      // "More…" was opened before the answer was complete.
      showAnswer(el.detailBody, fullText);
    }
  } else if (message.type === 'error') {
    if (!isLive(run)) return;
    stopTyping(run);
    showNotice(String(message.message ?? ''));
  }
}

function fail(run, error) {
  if (!isLive(run)) return;
  state.pageState = 'result';
  stopTyping(run);
  showNotice(errorText(error));
}

export function placeResultCard(crop) {
  showWaiting('Analyzing with Claude...');
  el.context.textContent = '';
  const { left, top } = cardPosition(crop, viewport());
  el.card.style.left = `${left}px`;
  el.card.style.top = `${top}px`;
  setShown(el.card, true);
  dimOutsideSelection(crop);
}

export async function startAnalysis(crop) {
  const run = new Run();
  liveRun = run;
  stopShowing();
  try {
    const capture = await invoke('capture_screen', { crop: cropParams(crop, viewport()) });

    const point = screenPointOf(crop, state.screenOrigin);
    const answer = await invokeOr('get_window_at_point', { x: point.x, y: point.y }, null);
    const chosen = chooseWindow(answer, state.fallbackWindowInfo);

    if (isLive(run)) {
      state.pageState = 'result';
      invoke('set_cursor_hidden', { hidden: false }).catch(() => {});
      showWaiting('Analyzing...');
      el.summaryBody.replaceChildren();
      el.detailBody.replaceChildren();
      showSection(el.cardBody);
      el.context.textContent = contextLine(chosen);
    }

    const channel = new Channel((message) => handleMessage(run, message));
    const language = (await invokeOr('get_language', {}, '')) ?? '';
    run.request = analyzeRequest(capture, chosen, language);
    await invoke('analyze_with_claude', { request: run.request, onEvent: channel });
  } catch (error) {
    fail(run, error);
  }
}

let warmed = false;

// Readies the card's renderer and fonts out of sight, once a page, before its
// first answer. An analysis begun meanwhile lets it go on: its few short tasks
// fall between the typing ticks.
export function warmCard() {
  if (warmed) return;
  warmed = true;
  const holder = document.createElement('div');
  holder.className = 'card-warm-up';
  holder.setAttribute('aria-hidden', 'true');
  const body = document.createElement('div');
  body.className = 'card-body';
  holder.append(body);
  document.body.append(holder);
  warmUp(body)
    .catch(() => {})
    .finally(() => holder.remove());
}

// Takes the card off view; the run on it, if any, no longer touches the page.
export function hideCard() {
  if (liveRun !== null) stopTyping(liveRun);
  stopShowing();
  liveRun = null;
  endDrag();
  setShown(el.card, false);
  showSection(el.cardBody);
}

function showMore(event) {
  event.stopPropagation();
  showAnswer(el.detailBody, state.fullText);
  showSection(el.detail);
  el.detailBody.scrollTop = 0;
}

async function copyAnswer(event) {
  event.stopPropagation();
  if (state.fullText === '') return;
  try {
    await navigator.clipboard.writeText(state.fullText);
  } catch {
    return;
  }
  el.copyButton.classList.add('copied');
  setTimeout(() => el.copyButton.classList.remove('copied'), COPIED_MARK_MS);
}

const cardDrag = { active: false, startX: 0, startY: 0, origLeft: 0, origTop: 0 };

function startDrag(event) {
  if (event.target.closest?.('#copy-card, #close-card, #more-btn')) return;
  cardDrag.active = true;
  cardDrag.startX = event.clientX;
  cardDrag.startY = event.clientY;
  cardDrag.origLeft = Number.parseInt(el.card.style.left, 10) || 0;
  cardDrag.origTop = Number.parseInt(el.card.style.top, 10) || 0;
  el.card.classList.add('dragging');
  event.preventDefault();
}

function drag(event) {
  if (!cardDrag.active) return;
  el.card.style.left = `${cardDrag.origLeft + (event.clientX - cardDrag.startX)}px`;
  el.card.style.top = `${cardDrag.origTop + (event.clientY - cardDrag.startY)}px`;
}

function endDrag() {
  if (!cardDrag.active) return;
  cardDrag.active = false;
  el.card.classList.remove('dragging');
}

// onClose: what the close button does (the page's dismissal).
export function wireCard(onClose) {
  el.moreButton.addEventListener('click', showMore);
  el.copyButton.addEventListener('click', copyAnswer);
  el.closeButton.addEventListener('click', (event) => {
    event.stopPropagation();
    onClose();
  });
  el.card.addEventListener('mousedown', startDrag);
  document.addEventListener('mousemove', drag);
  document.addEventListener('mouseup', endDrag);
}
