/*
 * Inspects and steers the windows of an X display for tests. Some answers come from properties
 * that a window manager keeps on the root window, so without one the managed list is empty and the
 * active window is 0. Others come straight from the server: the window tree, attributes, focus and
 * resource counts. Queries about a window that has gone give empty or zero values, because the
 * error handler installed by the constructor swallows the X errors.
 */
#include "harness/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <stdexcept>

#include "harness/desktop.h"

namespace qv::test {
namespace {

// Tests ask about windows that may go away between two questions.
int ignore_errors(Display*, XErrorEvent*) {
  // Xlib ignores this value; what matters is that its default handler, which ends the process, no
  // longer runs.
  return 0;
}

}  // namespace

XClient::XClient(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) throw std::runtime_error("cannot open display " + display);
  // The handler applies to the whole process, so errors on other connections are swallowed too,
  // even after this object is gone.
  XSetErrorHandler(ignore_errors);
}

XClient::~XClient() {
  if (display_) XCloseDisplay(display_);
}

std::vector<Window> XClient::managed_windows() {
  const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 4096, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success &&
      data) {
    // Xlib returns 32-bit properties as an array of long, 8 bytes each on 64-bit Linux, which is
    // why the cast to Window fits.
    auto* windows = reinterpret_cast<Window*>(data);
    out.assign(windows, windows + n);
    XFree(data);
  }
  return out;
}

// The root's direct children in stacking order, lowest first. Under a window manager that
// reparents, these include its frames in place of the clients' own windows.
std::vector<Window> XClient::top_level_windows() {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
    out.assign(children, children + n);
    if (children) XFree(children);
  }
  return out;
}

// Skips unmapped windows, and of several with the same title returns the lowest in the stack.
std::optional<Window> XClient::top_level_titled(const std::string& wanted) {
  for (Window w : top_level_windows())
    if (viewable(w) && title(w) == wanted) return w;
  return std::nullopt;
}

bool XClient::override_redirect(Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display_, w, &a) && a.override_redirect;
}

// The result may be None or PointerRoot, which are not windows to query.
Window XClient::input_focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

// Finds only windows the window manager lists, so override-redirect popups of the process are
// missing.
std::vector<Window> XClient::windows_of(pid_t wanted) {
  std::vector<Window> out;
  for (Window w : managed_windows()) {
    if (pid(w) == wanted) out.push_back(w);
  }
  return out;
}

std::string XClient::title(Window w) {
  const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 4-byte units, so a title is cut after 4096 bytes.
  if (XGetWindowProperty(display_, w, name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

std::pair<int, int> XClient::size(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, w, &a)) return {0, 0};
  return {a.width, a.height};
}

// Translates the window's own corner to root coordinates, so the offset of a frame around it is
// included.
std::pair<int, int> XClient::origin(Window w) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y};
}

std::optional<std::pair<int, int>> XClient::min_size(Window w) {
  XSizeHints hints{};
  long supplied = 0;
  // The hints may exist without a minimum size; only the flag tells that the two fields were set.
  if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize))
    return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

// `colors` must not be empty, and the root's depth has to be 24 to match the picture. The division
// drops any remainder, so the bands fill the whole width only when it divides evenly: 1280 by 4
// colors gives bands of 320. The caller gets the window's id and it stays up until destroyed or
// the connection closes.
Window XClient::cover_with_bands(int width, int height, const std::vector<unsigned long>& colors) {
  const Window root = DefaultRootWindow(display_);
  const Pixmap picture = XCreatePixmap(display_, root, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 24);
  const GC gc = XCreateGC(display_, picture, 0, nullptr);
  const int band = width / static_cast<int>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    XSetForeground(display_, gc, colors[i]);
    XFillRectangle(display_, picture, gc, static_cast<int>(i) * band, 0,
                   static_cast<unsigned>(band), static_cast<unsigned>(height));
  }
  XFreeGC(display_, gc);
  XSetWindowAttributes attrs{};
  // Keeps the window manager from framing or moving the cover, so it stays at 0,0.
  attrs.override_redirect = True;
  attrs.background_pixmap = picture;
  const Window cover = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attrs);
  // The server keeps the picture for as long as the window has it as its background, so the
  // client's handle can go now.
  XFreePixmap(display_, picture);
  XMapWindow(display_, cover);
  XSync(display_, False);
  return cover;
}

// IsViewable also requires every ancestor to be mapped, so a mapped window inside a hidden frame
// counts as not viewable.
bool XClient::viewable(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, w, &a)) return false;
  return a.map_state == IsViewable;
}

// Relies on the property the program itself sets on its window; 0 means there is none.
pid_t XClient::pid(Window w) {
  const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t out = 0;
  if (XGetWindowProperty(display_, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (n == 1) out = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return out;
}

Window XClient::active_window() {
  const Atom atom = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1, False, XA_WINDOW, &type,
                         &format, &n, &after, &data) == Success &&
      data) {
    if (n == 1) out = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return out;
}

void XClient::request_close(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // a pager or tool asks, as a user's close button does
  // The request goes to the root window with these two masks because that is where a window
  // manager listens. It then asks the program to close, so the window may stay open, for instance
  // behind a question to the user.
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // Xlib buffers requests, and no reply is awaited here that would push this one out.
  XFlush(display_);
}

// Counts what the whole client that owns `w` holds on the server, not just this window, keyed by
// type name such as "PIXMAP". Comparing two calls shows growth.
std::map<std::string, long> XClient::resources_of(Window w) {
  std::map<std::string, long> out;
  int count = 0;
  XResType* types = nullptr;
  if (!XResQueryClientResources(display_, w, &count, &types)) return out;
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display_, types[i].resource_type);
    if (name) {
      out[name] = static_cast<long>(types[i].count);
      XFree(name);
    }
  }
  if (types) XFree(types);
  return out;
}

std::set<Window> XClient::popups_on_screen(const std::set<std::string>& except) {
  const auto screen = size(DefaultRootWindow(display_));
  std::set<Window> out;
  for (Window w : top_level_windows()) {
    if (!viewable(w) || !override_redirect(w) || except.contains(title(w))) continue;
    const auto [left, top] = origin(w);
    const auto [width, height] = size(w);
    // At least one pixel must lie on the screen: a popup 300 wide at x = -300 ends at 0 and is
    // left out, while at x = -299 it counts.
    if (left < screen.first && top < screen.second && left + width > 0 && top + height > 0)
      out.insert(w);
  }
  return out;
}

// Sees only MapNotify events that the caller selected on this connection before the window was
// mapped; a window already up gives false at the timeout. Events read before the match are
// discarded, and those after it stay in the queue.
bool wait_for_window_map(Display* display, std::string_view name,
                         std::chrono::milliseconds timeout) {
  bool mapped = false;
  wait_for(timeout, [&] {
    while (!mapped && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      char* window_name = nullptr;
      if (event.type == MapNotify && XFetchName(display, event.xmap.window, &window_name) &&
          window_name)
        mapped = name == window_name;
      if (window_name) XFree(window_name);
    }
    return mapped;
  });
  return mapped;
}

}  // namespace qv::test
