/* Times one request for a frozen-screen overlay until its picture is on the
   screen: samples the root pixel at (X, Y) every ~0.5 ms from the request on.
   "ready" is the first sample that differs from the live pixel and is not
   black (the frozen picture under its veil); "blank" the first black sample
   before it (an overlay mapped before it painted), -1 when there was none.
   Then it closes the overlay and waits for the live pixel to come back.
   Usage: overlay_race_probe X Y -k          request and close: XTest Alt+Shift+S
          overlay_race_probe X Y -- cmd ...  request: spawn cmd; close: Escape
   Prints: request_clock_ms ready_ms blank_ms live_rgb ready_rgb mapped_ms, the
   first on CLOCK_MONOTONIC, so that it lines up with a program's own stamps;
   mapped_ms is when a top-level window (a window manager's frame) was mapped. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "x_probe.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: overlay_race_probe X Y -k | overlay_race_probe X Y -- cmd...\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]), by_key = strcmp(argv[3], "-k") == 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const unsigned long live = pixel(d, x, y);
  unsigned long shown = 0;
  const double start = now_ms();
  double blank = -1, ready = -1, mapped = -1;
  const pid_t child = ask_for_overlay(d, by_key ? NULL : argv + 4);
  if (child < 0) return 2;
  while (now_ms() - start < 10000) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify && mapped < 0) mapped = now_ms() - start;
    }
    const unsigned long p = pixel(d, x, y);
    if (p == 0 && live != 0 && blank < 0) blank = now_ms() - start;
    if (p != live && p != 0) {
      ready = now_ms() - start;
      shown = p;
      break;
    }
    usleep(500);
  }
  usleep(300000);
  if (by_key) {
    tap(d, XK_Alt_L, XK_Shift_L, XK_s);
  } else {
    tap(d, 0, 0, XK_Escape);
  }
  for (double t = now_ms(); now_ms() - t < 5000 && pixel(d, x, y) != live; usleep(2000)) {
  }
  if (child) {
    int status;
    waitpid(child, &status, 0);
  }
  printf("%.3f %.1f %.1f %06lx %06lx %.1f\n", start, ready, blank, live, shown, mapped);
  XCloseDisplay(d);
  return ready < 0;
}
