/* Presses the capture shortcut (XTest Alt+Shift+S) many times.
   Usage: overlay_storm_probe storm N MS   N presses, one every MS ms on a fixed
                                           schedule, whatever the program does
          overlay_storm_probe cycles N     N slow cycles: a press, the overlay
                                           mapped, 0.3 s, a press, the overlay
                                           gone, 0.2 s
   Prints what it did: "N presses in T ms", or "N cycles, K opened and closed". */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "x_probe.h"

static void sleep_ms(double ms) {
  if (ms <= 0) return;
  struct timespec t = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
  nanosleep(&t, NULL);
}

static int is_overlay(Display* d, Window w) {
  char* name = NULL;
  int yes = XFetchName(d, w, &name) && name && strcmp(name, "Quorvane Overlay") == 0;
  if (name) XFree(name);
  return yes;
}

/* Waits up to `ms` for the overlay to be mapped (`mapped` 1) or to go (0). */
static int wait_overlay(Display* d, Window* overlay, int mapped, double ms) {
  const double until = now_ms() + ms;
  while (now_ms() < until) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (mapped && e.type == MapNotify && is_overlay(d, e.xmap.window)) {
        *overlay = e.xmap.window;
        return 1;
      }
      if (!mapped && ((e.type == UnmapNotify && e.xunmap.window == *overlay) ||
                      (e.type == DestroyNotify && e.xdestroywindow.window == *overlay)))
        return 1;
    }
    sleep_ms(1);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: overlay_storm_probe storm N MS | overlay_storm_probe cycles N\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  const int n = atoi(argv[2]);
  if (strcmp(argv[1], "storm") == 0 && argc >= 4) {
    const double every = atof(argv[3]), start = now_ms();
    for (int i = 0; i < n; ++i) {
      sleep_ms(start + i * every - now_ms());
      tap(d, XK_Alt_L, XK_Shift_L, XK_s);
    }
    printf("%d presses in %.0f ms\n", n, now_ms() - start);
    return 0;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  int done = 0;
  for (int i = 0; i < n; ++i) {
    Window overlay = 0;
    tap(d, XK_Alt_L, XK_Shift_L, XK_s);
    const int opened = wait_overlay(d, &overlay, 1, 10000);
    sleep_ms(300);
    tap(d, XK_Alt_L, XK_Shift_L, XK_s);
    if (opened && wait_overlay(d, &overlay, 0, 5000)) ++done;
    sleep_ms(200);
  }
  printf("%d cycles, %d opened and closed\n", n, done);
  return 0;
}
