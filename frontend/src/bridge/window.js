// The window the page lives in. The native side acts on the calling window.
import { invoke } from './core.js';

class AppWindow {
  // Asks the framework to close this window; only windows granted that may.
  close() {
    return invoke('plugin:window|close', {});
  }

  // The next band of the frozen screen that a window built over one paints
  // beneath its page, as {width, height, top, rows, pixels}: the picture's size
  // and the band's rows in device pixels, `pixels` their RGBA bytes in base64.
  // The band under the pointer comes first. Null once every band came, or when
  // the window paints no picture.
  async pictureBand() {
    const handler = globalThis.webkit?.messageHandlers?.qvpicture;
    if (!handler) return null;
    try {
      return (await handler.postMessage(null)) ?? null;
    } catch {
      return null;
    }
  }
}

export function getCurrentWindow() {
  return new AppWindow();
}
