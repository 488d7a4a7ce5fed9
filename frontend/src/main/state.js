// The main page's shared state and the small helpers every pane uses. Only the
// panes' modules write it; nothing here touches the page when it is imported.
import { translate } from '../i18n/index.js';
import { setShown } from '../shown.js';

export const state = {
  screenGranted: true, // last known screen-recording permission
  accountStatusKnown: false, // the account status was read at least once
  signedIn: false, // the last account status said signed in
  savedProviders: new Set(), // provider ids with a stored key, in the order they were added
  restartPending: false, // the restart notice is showing
  permissionRequestBusy: false, // the banner button's permission request is under way
  screenPermissionPoll: null,
  accessibilityPoll: null,
  onboardingScreenPoll: null,
  sectionCounts: { keys: 0, personas: 0, history: 0 },
};

export const byId = (id) => document.getElementById(id);

export { setShown };

// Sets an element's text from a translation key and keeps the key on it, so
// that a later change of language re-translates the text too.
export function setTranslated(element, key) {
  element.setAttribute('data-i18n', key);
  element.textContent = translate(key) ?? '';
}

// Sets a literal text; a translation applied later leaves it alone.
export function setLiteral(element, text) {
  element.removeAttribute('data-i18n');
  element.textContent = text;
}

// Closes the dialog `modal` on a click on its backdrop, only when the press and
// the release were both on the backdrop: a selection dragged out of a field
// ends with a click on the backdrop, the common parent of press and release.
export function closeOnBackdrop(modal, close) {
  let pressed = null;
  let released = null;
  modal.addEventListener('pointerdown', (event) => (pressed = event.target));
  modal.addEventListener('pointerup', (event) => (released = event.target));
  modal.addEventListener('click', (event) => {
    const onBackdrop = event.target === modal && pressed === modal && released === modal;
    pressed = released = null;
    if (onBackdrop) close();
  });
}

// Fades an element out over `ms`, then takes it out of the layout.
export function fadeOut(element, ms) {
  element.classList.add('fading');
  setTimeout(() => setShown(element, false), ms);
}
