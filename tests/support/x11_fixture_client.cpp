// A small X11 client for tests: one window with a known picture, title,
// WM_CLASS and process id. It prints "ready <window id>" once the picture is
// on the screen and then serves expose events until it is killed.
//
//   qv_x11_fixture [--title T] [--class NAME.CLASS] [--geometry WxH+X+Y] [--override-redirect]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/x11_fixture_picture.h"

namespace {

// Draws the picture from the window's top left corner at the size given. The pixels are 0xRRGGBB
// in 32 bits each, which suits a 24-bit TrueColor screen.
void paint(Display* display, Window window, GC gc, unsigned w, unsigned h) {
  std::vector<uint32_t> pixels(size_t{w} * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) pixels[size_t{y} * w + x] = qv::test::fixture_pixel(x, y);
  const int screen = DefaultScreen(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                               static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), w, h, 32, 0);
  XPutImage(display, window, gc, image, 0, 0, 0, 0, w, h);
  // XDestroyImage frees the data it finds, but these pixels belong to the vector, so the pointer
  // is taken out first.
  image->data = nullptr;
  XDestroyImage(image);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Fixture";
  std::string name = "fixture", cls = "Fixture";
  bool has_class = true;
  unsigned w = 200, h = 150;
  int x = 0, y = 0;
  bool override_redirect = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option at the very end gets an empty value instead of a read past the arguments.
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--title") {
      title = value;
      ++i;
    } else if (arg == "--class") {
      const std::string v = value;
      // "fixture.Fixture" splits at the first dot into name "fixture" and class "Fixture". Without
      // a dot both are the whole value, and an empty value leaves WM_CLASS off the window.
      has_class = !v.empty();
      name = v.substr(0, v.find('.'));
      cls = v.find('.') == std::string::npos ? v : v.substr(v.find('.') + 1);
      ++i;
    } else if (arg == "--geometry") {
      // "200x150+-5+0" gives w 200, h 150, x -5 and y 0: the plus signs are separators and a minus
      // may follow. Fields that cannot be read keep their defaults.
      std::sscanf(value, "%ux%u+%d+%d", &w, &h, &x, &y);
      ++i;
    } else if (arg == "--override-redirect") {
      override_redirect = true;
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "fixture: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = override_redirect ? True : False;
  attrs.background_pixel = BlackPixel(display, screen);
  // Selected at creation, before the window is mapped, so the first expose event cannot be missed.
  // StructureNotifyMask brings the size changes.
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, w, h, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);

  Xutf8SetWMProperties(display, window, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr,
                       nullptr);
  // The title is also stored as raw UTF-8 with its length in bytes, not characters: "Fixtüre" is
  // 8.
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  if (has_class) {
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(display, window, &hint);
  }
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the id must not
  // be passed as a pid_t.
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSizeHints* hints = XAllocSizeHints();
  // Marks position and size as chosen by the user, which asks a window manager to keep them
  // instead of placing the window itself.
  hints->flags = USPosition | USSize;
  hints->x = x;
  hints->y = y;
  hints->width = static_cast<int>(w);
  hints->height = static_cast<int>(h);
  XSetWMNormalHints(display, window, hints);
  XFree(hints);

  GC gc = XCreateGC(display, window, 0, nullptr);
  XMapWindow(display, window);
  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // A window manager may resize the window, so the next paint uses the size it really has.
    if (event.type == ConfigureNotify) {
      w = static_cast<unsigned>(event.xconfigure.width);
      h = static_cast<unsigned>(event.xconfigure.height);
    }
    // One exposure can arrive as several events; count tells how many still follow, so the picture
    // is drawn once, at the last.
    if (event.type == Expose && event.xexpose.count == 0) {
      paint(display, window, gc, w, h);
      // Waits until the server has handled the drawing, so that "ready" is not printed ahead of
      // the picture.
      XSync(display, False);
      if (!ready) {
        ready = true;
        std::printf("ready %lu\n", window);
        // Standard output is usually a pipe here and thus fully buffered; without the flush the
        // reader would wait for a line that stays in this process.
        std::fflush(stdout);
      }
    }
  }
}
