// The page's frame: the warning banner, the counters on the section buttons,
// the screen-permission poll, the restart notice and the first-run onboarding.
import { invoke, invokeOr } from '../bridge/core.js';
import { translate } from '../i18n/index.js';
import { byId, fadeOut, setLiteral, setShown, setTranslated, state } from './state.js';

const POLL_MS = 2000;
const LOADING_FADE_MS = 250;
const ONBOARDING_FADE_MS = 350;

const SECTION_BUTTONS = [
  ['keys', 'open-keys-btn', 'api_keys_btn'],
  ['personas', 'open-personas-btn', 'personas_btn'],
  ['history', 'open-history-btn', 'history_btn'],
];

// What a click on the banner button does after the permanent handler; none at start.
let bannerAction = null;
// What a click on the onboarding's second button does after asking again.
let screenStepAction = null;
let onboardingFinished = false;

export function updateSectionButtons() {
  for (const [counter, id, key] of SECTION_BUTTONS) {
    const count = state.sectionCounts[counter];
    byId(id).textContent = count > 0 ? `${translate(key)} (${count})` : translate(key);
  }
}

export function setSectionCount(counter, count) {
  state.sectionCounts[counter] = count;
  updateSectionButtons();
}

function showBanner(titleKey, descKey, buttonKey) {
  setTranslated(byId('warning-title'), titleKey);
  setTranslated(byId('warning-desc'), descKey);
  const button = byId('warning-btn');
  if (buttonKey) setTranslated(button, buttonKey);
  setShown(button, Boolean(buttonKey));
  setShown(byId('warning-banner'), true);
}

export function updateWarningBanner() {
  const banner = byId('warning-banner');
  if (!state.screenGranted) {
    showBanner('warning_screen_title', 'warning_screen_desc', 'warning_screen_btn');
  } else if (state.savedProviders.size === 0 && state.accountStatusKnown && !state.signedIn) {
    showBanner('warning_no_key_title', 'warning_no_key_desc', null);
  } else {
    setShown(banner, false);
  }
  setShown(byId('shortcut-hint-section'), banner.hidden);
}

// Every POLL_MS runs tick(live) unless the last tick is still waiting; live()
// tells a tick that resumes after an answer whether its poll still runs.
function startPoll(name, tick) {
  if (state[name] !== null) return false;
  let waiting = false;
  const timer = setInterval(async () => {
    if (waiting) return;
    waiting = true;
    try {
      await tick(() => state[name] === timer);
    } finally {
      waiting = false;
    }
  }, POLL_MS);
  state[name] = timer;
  return true;
}

function stopPoll(name) {
  if (state[name] === null) return;
  clearInterval(state[name]);
  state[name] = null;
}

async function screenGrantedNow() {
  const status = await invoke('check_screen_recording_permission');
  return status?.granted === true;
}

function startScreenPermissionPoll() {
  startPoll('screenPermissionPoll', async (live) => {
    let granted;
    try {
      granted = await screenGrantedNow();
    } catch {
      stopPoll('screenPermissionPoll');
      return;
    }
    if (granted && live()) showRestartBanner();
  });
}

export async function checkScreenPermission() {
  let granted;
  try {
    granted = await screenGrantedNow();
  } catch {
    return;
  }
  state.screenGranted = granted;
  updateWarningBanner();
  if (!granted) startScreenPermissionPoll();
}

function showRestartBanner() {
  stopPoll('screenPermissionPoll');
  state.restartPending = true;
  state.screenGranted = true;
  // restart_app never answers: the process goes away.
  bannerAction = () => invoke('restart_app').catch(() => {});
  showBanner('warning_restart_title', 'warning_restart_desc', 'warning_restart_btn');
  setShown(byId('shortcut-hint-section'), false);
}

async function requestScreenFromBanner() {
  if (state.restartPending || state.permissionRequestBusy) return;
  const button = byId('warning-btn');
  state.permissionRequestBusy = true;
  setLiteral(button, '…');
  try {
    const status = await invoke('request_screen_recording_permission');
    if (status?.granted === true) {
      showRestartBanner();
    } else {
      setTranslated(button, 'warning_screen_btn_settings');
      state.permissionRequestBusy = false;
      bannerAction = () => invoke('open_screen_recording_settings').catch(() => {});
      startScreenPermissionPoll();
      return;
    }
  } catch {
    setTranslated(button, 'warning_screen_btn');
  }
  state.permissionRequestBusy = false;
}

function markStep(id, mark) {
  const step = byId(id);
  step.classList.remove('active', 'done', 'locked');
  step.classList.add(mark);
}

function finishOnboarding() {
  if (onboardingFinished) return;
  onboardingFinished = true;
  stopPoll('accessibilityPoll');
  stopPoll('onboardingScreenPoll');
  invoke('set_onboarding_done').catch(() => {});
  fadeOut(byId('onboarding-overlay'), ONBOARDING_FADE_MS);
  void checkScreenPermission();
}

function startAccessibilityPoll() {
  const waiting = byId('ob-waiting-accessibility');
  const started = startPoll('accessibilityPoll', async (live) => {
    let granted;
    try {
      granted = (await invoke('check_accessibility_permission')) === true;
    } catch {
      stopPoll('accessibilityPoll');
      return;
    }
    if (!granted || !live()) return;
    stopPoll('accessibilityPoll');
    setShown(waiting, false);
    markStep('ob-step-accessibility', 'done');
    markStep('ob-step-screen', 'active');
    let screen = false;
    try {
      screen = await screenGrantedNow();
    } catch {
      return;
    }
    if (screen) {
      markStep('ob-step-screen', 'done');
      finishOnboarding();
    }
  });
  if (started) {
    setShown(waiting, true);
    byId('ob-btn-accessibility').disabled = true;
  }
}

async function openAccessibilitySettings() {
  try {
    await invoke('open_accessibility_settings');
  } catch (error) {
    console.error('Failed to open accessibility settings:', error);
    return;
  }
  startAccessibilityPoll();
}

function startOnboardingScreenPoll() {
  const waiting = byId('ob-waiting-screen');
  const button = byId('ob-btn-screen');
  const started = startPoll('onboardingScreenPoll', async (live) => {
    let granted;
    try {
      granted = await screenGrantedNow();
    } catch {
      // The user can try again rather than wait for nothing.
      stopPoll('onboardingScreenPoll');
      setShown(waiting, false);
      button.disabled = false;
      return;
    }
    if (!granted || !live()) return;
    stopPoll('onboardingScreenPoll');
    setShown(waiting, false);
    markStep('ob-step-screen', 'done');
    finishOnboarding();
  });
  if (started) {
    setShown(waiting, true);
    button.disabled = true;
  }
}

async function requestScreenFromOnboarding() {
  const button = byId('ob-btn-screen');
  setLiteral(button, '…');
  button.disabled = true;
  const granted = (await invokeOr('request_screen_recording_permission', {}, null))?.granted === true;
  if (granted) {
    markStep('ob-step-screen', 'done');
    finishOnboarding();
    return;
  }
  setTranslated(button, 'ob_btn_screen_settings');
  button.disabled = state.onboardingScreenPoll !== null;
  screenStepAction = async () => {
    try {
      await invoke('open_screen_recording_settings');
    } catch {
      // the poll still tells when the permission comes
    }
    startOnboardingScreenPoll();
  };
}

export function wireFrame() {
  // The permanent handler first, then the current action.
  byId('warning-btn').addEventListener('click', () => {
    void requestScreenFromBanner();
    bannerAction?.();
  });
  byId('ob-btn-accessibility').addEventListener('click', () => void openAccessibilitySettings());
  byId('ob-btn-screen').addEventListener('click', () => {
    const action = screenStepAction;
    void requestScreenFromOnboarding();
    action?.();
  });
}

export function hideLoadingCover() {
  fadeOut(byId('app-loading'), LOADING_FADE_MS);
}

// Shows the onboarding only when a permission is missing; otherwise marks it done.
export async function decideOnboarding() {
  const done = (await invokeOr('get_onboarding_done', {}, false)) === true;
  if (done) {
    await checkScreenPermission();
    return;
  }
  const accessibility = (await invokeOr('check_accessibility_permission', {}, true)) === true;
  let screen = true;
  try {
    screen = await screenGrantedNow();
  } catch {
    screen = true;
  }
  if (accessibility && screen) {
    onboardingFinished = true;
    try {
      await invoke('set_onboarding_done');
    } catch {
      // asked again at the next start
    }
    await checkScreenPermission();
    return;
  }
  setShown(byId('onboarding-overlay'), true);
  if (accessibility) {
    markStep('ob-step-accessibility', 'done');
    markStep('ob-step-screen', 'active');
  }
}
