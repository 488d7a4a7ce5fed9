/* What the benchmarks' X probes share: a monotonic clock, one root pixel, a
   key tapped through XTest, and the overlay asked for. Included by each probe,
   a program of its own. */
#ifndef QV_BENCH_X_PROBE_H
#define QV_BENCH_X_PROBE_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/types.h>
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

/* Asks for the overlay: the capture shortcut (Alt+Shift+S), or with `command`
   (argv style) that command spawned. Answers the spawned process, 0 for the
   shortcut, -1 when the command cannot start. */
static inline pid_t ask_for_overlay(Display* d, char** command) {
  if (!command) {
    tap(d, XK_Alt_L, XK_Shift_L, XK_s);
    return 0;
  }
  extern char** environ;
  pid_t child = 0;
  if (posix_spawnp(&child, command[0], NULL, NULL, command, environ)) {
    perror("spawn");
    return -1;
  }
  return child;
}

#endif
