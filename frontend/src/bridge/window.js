// The window the page lives in. The native side acts on the calling window.
import { invoke } from './core.js';

class AppWindow {
  // Asks the framework to close this window; only windows granted that may.
  close() {
    return invoke('plugin:window|close', {});
  }
}

export function getCurrentWindow() {
  return new AppWindow();
}
