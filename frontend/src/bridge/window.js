// The window the page lives in. The native side acts on the calling window.
import { enterWindow, forThisWindow, invoke, leaveWindow } from './core.js';

class AppWindow {
  // Asks the framework to close this window; only windows granted that may.
  close() {
    return invoke('plugin:window|close', {});
  }

  // Where a band's rows are read to, kept for the next band.
  #rows = null;

  // The next band of the frozen screen that a window built over one paints
  // beneath its page, as {width, height, top, rows}: the picture's size and
  // the band's rows, in device pixels; read its pixels with pictureRows. The
  // band under the pointer comes first. Null once every band came, or when the
  // window paints no picture. `painted`: a band the page has just painted,
  // which the window shows from then on (it shows none it was not told of).
  async pictureBand(painted = null) {
    const handler = globalThis.webkit?.messageHandlers?.qvpicture;
    if (!handler) return null;
    try {
      // Without the shared picture the window shows the page as it is.
      if (!globalThis.qvSharedPicture) return await forThisWindow(() => handler.postMessage(false));
      return (await forThisWindow(() => handler.postMessage(painted ? painted.top : true))) ?? null;
    } catch {
      return null;
    }
  }

  // Lets go of the shared picture. Only once every band asked for was read: a
  // band that can no longer be read is never painted, and the window never
  // shows the page in its rows.
  releasePicture() {
    globalThis.qvSharedPicture?.release();
  }

  // A band's RGBA bytes, read from the picture the window shares with the
  // page; valid until the next call. Null when they cannot be read: the
  // window then shows the page as it is.
  pictureRows(band) {
    const length = band.width * band.rows * 4;
    if (!(this.#rows?.length >= length)) this.#rows = new Uint8ClampedArray(length);
    const rows = this.#rows.subarray(0, length);
    if (globalThis.qvSharedPicture?.read(rows, band.top * band.width * 4)) return rows;
    globalThis.webkit?.messageHandlers?.qvpicture?.postMessage(false).catch(() => {});
    return null;
  }
}

export function getCurrentWindow() {
  return new AppWindow();
}

// Tells the native side what Escape does in a window that Escape closes:
// `keep()` answers true when the page dealt with the key itself and the
// window stays. A page that does not answer at once is closed all the same.
// Once per page.
export function onEscape(keep) {
  Object.defineProperty(globalThis, '__qvEscape', { value: () => keep() === true });
}

// Lets the page serve the next window of its kind as it stands, instead of
// being loaded again for it (the framework does so for transparent windows):
// `putAway()` as its window goes, `reopen()` once the next one took it. The
// window's picture, listeners and channels end with the window, and what the
// page still awaited of it never settles. Once per page.
export function keepForNextWindow({ putAway, reopen }) {
  const hook = (name, fn) => Object.defineProperty(globalThis, name, { value: fn });
  hook('__qvPutAway', () => {
    leaveWindow();
    globalThis.qvSharedPicture?.release();
    putAway();
  });
  hook('__qvReopen', () => {
    enterWindow();
    reopen();
  });
}
