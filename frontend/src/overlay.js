// The overlay page; marking and the result card arrive with their own work.
import { invoke } from './bridge/core.js';
import { getCurrentWindow } from './bridge/window.js';

// The overlay may not close its window through the framework; close_overlay does.
async function closeOverlayWindow() {
  try {
    await getCurrentWindow().close();
  } catch {
    await invoke('close_overlay').catch(() => {});
  }
}

window.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') closeOverlayWindow();
});
