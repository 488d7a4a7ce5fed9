// Events between pages and the native side (see docs/bridge.md).
import { invoke, registerEventHandler } from './core.js';

// Calls handler({event, id, payload}) for every event of that name sent to this
// window; resolves with the function that stops listening.
export async function listen(event, handler) {
  const eventId = await invoke('plugin:event|listen', { event });
  const remove = registerEventHandler(event, eventId, handler);
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    remove();
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

// As listen, for the first event only.
export async function once(event, handler) {
  let unlisten = null;
  let fired = false;
  unlisten = await listen(event, (message) => {
    if (fired) return;
    fired = true;
    unlisten?.().catch(() => {});
    handler(message);
  });
  return unlisten;
}

// Sends an event to every window.
export function emit(event, payload = null) {
  return invoke('plugin:event|emit', { event, payload });
}

// Sends an event to the window with the label `target`.
export function emitTo(target, event, payload = null) {
  return invoke('plugin:event|emit_to', { target, event, payload });
}
