/* Times the marking of a stroke on an overlay: opens it (XTest Alt+Shift+S, or
   a spawned command), waits for the frozen picture, then presses the button at
   (X, Y) and drags. By default it goes round a rectangle of STEPS by 2/3 STEPS
   moves of 24 px, as one circles a region; with -d it goes STEPS moves of
   (24, 16) px down and right, which also grows a selection on an overlay that
   selects rather than draws. After each move it samples the pixel half-way
   along the new segment, which only the mark covers, every ~0.25 ms until it
   changes. Then Escape closes the overlay before the button is let go.
   Usage: overlay_stroke_probe X Y STEPS [-h] [-d] [-- command ...]
     -h: highlight mode (a right click first)
   Prints one line: the ms from each move to its segment on the screen (-1:
   not within 1 s). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "x_probe.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]), steps = atoi(argv[3]);
  int highlight = 0, diagonal = 0;
  char** command = NULL;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "-h") == 0) highlight = 1;
    if (strcmp(argv[i], "-d") == 0) diagonal = 1;
    if (strcmp(argv[i], "--") == 0 && i + 1 < argc) {
      command = argv + i + 1;
      break;
    }
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XFlush(d);
  usleep(100000);
  const unsigned long live = pixel(d, x + 200, y);
  const pid_t child = ask_for_overlay(d, command);
  if (child < 0) return 2;
  double start = now_ms();
  while (pixel(d, x + 200, y) == live && now_ms() - start < 10000) usleep(1000);
  usleep(700000);  // the page's hint and cursor settle
  if (highlight) {
    XTestFakeButtonEvent(d, 3, True, 0);
    XTestFakeButtonEvent(d, 3, False, 0);
    XFlush(d);
    usleep(200000);
  }
  XTestFakeButtonEvent(d, 1, True, 0);
  XFlush(d);
  usleep(50000);
  /* Round a rectangle of STEPS x (2/3 STEPS) moves, or straight down and right. */
  const int across = steps, down = steps * 2 / 3;
  const int moves = diagonal ? steps : 2 * (across + down);
  int px = x, py = y;
  for (int i = 0; i < moves; ++i) {
    int dx = 0, dy = 0;
    if (diagonal)
      dx = 24, dy = 16;
    else if (i < across)
      dx = 24;
    else if (i < across + down)
      dy = 24;
    else if (i < 2 * across + down)
      dx = -24;
    else
      dy = -24;
    const int to_x = px + dx, to_y = py + dy, mid_x = px + dx / 2, mid_y = py + dy / 2;
    const unsigned long before = pixel(d, mid_x, mid_y);
    const double moved = now_ms();
    XTestFakeMotionEvent(d, -1, to_x, to_y, 0);
    XFlush(d);
    px = to_x;
    py = to_y;
    double seen = -1;
    while (now_ms() - moved < 1000) {
      if (pixel(d, mid_x, mid_y) != before) {
        seen = now_ms() - moved;
        break;
      }
      usleep(250);
    }
    printf("%.1f ", seen);
    fflush(stdout);
  }
  printf("\n");
  tap(d, 0, 0, XK_Escape);
  usleep(100000);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
  for (double t = now_ms(); now_ms() - t < 5000 && pixel(d, x + 200, y) != live; usleep(2000)) {
  }
  if (child > 0) {
    int status;
    waitpid(child, &status, 0);
  }
  XCloseDisplay(d);
  return 0;
}
