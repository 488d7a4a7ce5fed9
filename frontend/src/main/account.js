// The account section: which of its two blocks shows, and the flags the
// warning banner reads. A sign-in completes outside the page (the browser hands
// the link to the program), and the change arrives as the "auth-changed" event.
import { invoke, invokeOr } from '../bridge/core.js';
import { listen } from '../bridge/event.js';
import { updateWarningBanner } from './frame.js';
import { byId, setShown, state } from './state.js';

// Overlapping refreshes each apply their own answer: the last to arrive decides.
export async function refreshAccountPanel() {
  const status = await invokeOr('get_account_status', {}, null);
  const signedIn = status?.signed_in === true;
  setShown(byId('account-signed-out'), !signedIn);
  setShown(byId('account-signed-in'), signedIn);
  byId('account-email').textContent = signedIn ? (status.email ?? '') : '';
  state.signedIn = signedIn;
  state.accountStatusKnown = true;
  updateWarningBanner();
}

async function signIn() {
  const url = await invokeOr('get_signin_url', {}, '');
  if (typeof url !== 'string' || url === '') return;
  invoke('open_external_url', { url }).catch(() => {});
}

async function signOut() {
  try {
    await invoke('sign_out');
  } catch {
    // the status read next tells what is true
  }
  await refreshAccountPanel();
}

async function showDevPasteRow() {
  const dev = (await invokeOr('is_dev_build', {}, false)) === true;
  setShown(byId('dev-paste-row'), dev);
}

async function usePastedLink() {
  const input = byId('dev-paste-input');
  const url = input.value.trim();
  if (url === '') return;
  try {
    await invoke('store_auth_from_url', { url });
  } catch (error) {
    console.error('paste auth failed', error);
    alert(String(error));
    return;
  }
  input.value = '';
  await refreshAccountPanel();
}

export async function wireAccountPanel() {
  byId('signin-btn').addEventListener('click', () => void signIn());
  void showDevPasteRow();
  byId('dev-paste-btn').addEventListener('click', () => void usePastedLink());
  byId('signout-btn').addEventListener('click', () => void signOut());
  // A sign-in that ended while the window was away shows once it comes back.
  window.addEventListener('focus', () => {
    if (!byId('account-signed-in').hidden) void refreshAccountPanel();
  });
  try {
    await listen('auth-changed', () => void refreshAccountPanel());
  } catch (error) {
    console.error('Failed to listen for account changes:', error);
  }
}
