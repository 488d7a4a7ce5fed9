/* What the benchmarks' X probes share: a monotonic clock, one root pixel, and
   a key tapped through XTest. Included by each probe, a program of its own. */
#ifndef QV_BENCH_X_PROBE_H
#define QV_BENCH_X_PROBE_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>

static inline double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The root window's pixel at (x, y) as 0xRRGGBB; 0xffffffff when unread. */
static inline unsigned long pixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = image ? XGetPixel(image, 0, 0) & 0xffffff : 0xffffffff;
  if (image) XDestroyImage(image);
  return p;
}

/* Taps `key` with up to two modifiers held (0: none). */
static inline void tap(Display* d, KeySym first, KeySym second, KeySym key) {
  KeyCode a = first ? XKeysymToKeycode(d, first) : 0, b = second ? XKeysymToKeycode(d, second) : 0,
          k = XKeysymToKeycode(d, key);
  if (a) XTestFakeKeyEvent(d, a, True, 0);
  if (b) XTestFakeKeyEvent(d, b, True, 0);
  XTestFakeKeyEvent(d, k, True, 0);
  XTestFakeKeyEvent(d, k, False, 0);
  if (b) XTestFakeKeyEvent(d, b, False, 0);
  if (a) XTestFakeKeyEvent(d, a, False, 0);
  XFlush(d);
}

#endif
