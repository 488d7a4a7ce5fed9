// The account section: which of its two blocks shows, and the flags the
// warning banner reads. Status changes made outside the page arrive as the
// "auth-changed" event.
import { invoke } from '../bridge/core.js';
import { updateWarningBanner } from './frame.js';
import { byId, setShown, state } from './state.js';

export async function refreshAccountPanel() {
  let status = null;
  try {
    status = await invoke('get_account_status');
  } catch {
    status = null;
  }
  const signedIn = status?.signed_in === true;
  setShown(byId('account-signed-out'), !signedIn);
  setShown(byId('account-signed-in'), signedIn);
  byId('account-email').textContent = signedIn ? (status.email ?? '') : '';
  state.signedIn = signedIn;
  state.accountStatusKnown = true;
  updateWarningBanner();
}

export async function wireAccountPanel() {
  // The event module is loaded only here, when the page needs it.
  try {
    const { listen } = await import('../bridge/event.js');
    await listen('auth-changed', () => void refreshAccountPanel());
  } catch (error) {
    console.error('Failed to listen for account changes:', error);
  }
}
