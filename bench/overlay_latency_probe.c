/* Presses the capture shortcut through XTest and times each press until the
   overlay window is mapped; closes it with a second press in between.
   Usage: overlay_latency_probe [presses] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "x_probe.h"

/* The title must match exactly; an unnamed window, or one gone by now, counts as no overlay. */
static int is_overlay(Display* d, Window w) {
  char* name = NULL;
  int found = XFetchName(d, w, &name) && name && strcmp(name, "Quorvane Overlay") == 0;
  if (name) XFree(name);
  return found;
}

/* 1: a viewable overlay, 0: an overlay not viewable, -1: none. */
static int overlay_state(Display* d, Window w, int depth) {
  XWindowAttributes a;
  /* A match ends the descent, so windows inside an overlay are not searched. */
  if (is_overlay(d, w)) return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  if (depth == 0) return -1;
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  int result = -1;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    /* The highest state among the children wins: -1, 0, -1 gives 0, and a 1 stops the walk since
       nothing can beat it. */
    for (unsigned int i = 0; i < n && result != 1; ++i) {
      int s = overlay_state(d, children[i], depth - 1);
      if (s > result) result = s;
    }
    if (children) XFree(children);
  }
  return result;
}

/* Both modifiers are down before S and released after it, so S arrives as part of the chord. The
   flush sends the buffered events at once. */
static void press_shortcut(Display* d) {
  KeyCode alt = XKeysymToKeycode(d, XK_Alt_L), shift = XKeysymToKeycode(d, XK_Shift_L),
          s = XKeysymToKeycode(d, XK_s);
  XTestFakeKeyEvent(d, alt, True, 0);
  XTestFakeKeyEvent(d, shift, True, 0);
  XTestFakeKeyEvent(d, s, True, 0);
  XTestFakeKeyEvent(d, s, False, 0);
  XTestFakeKeyEvent(d, shift, False, 0);
  XTestFakeKeyEvent(d, alt, False, 0);
  XFlush(d);
}

static int wait_for(Display* d, int want_viewable, double timeout_ms) {
  double end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    /* Depth 3 covers the root and three levels below it, so an overlay inside a window manager's
       frame is still found. */
    int s = overlay_state(d, DefaultRootWindow(d), 3);
    /* The two waits are not opposites: an overlay that exists but is not viewable (0) satisfies
       neither, so closing means no overlay is found at all. */
    if (want_viewable ? s == 1 : s == -1) return 1;
    usleep(1000);
  }
  return 0;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  /* Compared, not subtracted: a difference of 0.4 ms cut to int would read as equal. */
  return x < y ? -1 : x > y;
}

/* Windows come and go while the tree is walked. */
static int ignore_error(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char** argv) {
  int presses = argc > 1 ? atoi(argv[1]) : 10;
  Display* d = XOpenDisplay(NULL);
  if (!d) return fprintf(stderr, "no display\n"), 1;
  /* Xlib's default handler ends the process on an error such as BadWindow; with this one the
     failed call returns 0 and the walk goes on. */
  XSetErrorHandler(ignore_error);
  setvbuf(stdout, NULL, _IOLBF, 0);
  double times[64];
  if (presses > 64) presses = 64;
  XTestFakeMotionEvent(d, -1, 640, 400, 0);
  for (int i = 0; i < presses; ++i) {
    double start = now_ms();
    press_shortcut(d);
    if (!wait_for(d, 1, 10000)) return fprintf(stderr, "press %d: no overlay\n", i + 1), 1;
    /* Taken before the pauses and the closing press, so neither counts; polling adds about 1 ms or
       more. */
    times[i] = now_ms() - start;
    printf("press %2d: %.1f ms\n", i + 1, times[i]);
    usleep(300000);
    press_shortcut(d);
    if (!wait_for(d, 0, 5000)) return fprintf(stderr, "press %d: overlay stays\n", i + 1), 1;
    usleep(300000);
  }
  qsort(times, presses, sizeof times[0], compare);
  /* Needs the sorted times: 5 presses take index 2, 10 average indexes 4 and 5. */
  double median =
      presses % 2 ? times[presses / 2] : (times[presses / 2 - 1] + times[presses / 2]) / 2;
  printf("median press-to-mapped: %.1f ms over %d presses\n", median, presses);
  XCloseDisplay(d);
  return 0;
}
