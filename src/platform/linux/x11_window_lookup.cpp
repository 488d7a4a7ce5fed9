/*
 * Tells which windows lie under a point, how all visible ones are stacked and which one is active,
 * with their titles, processes and class names. The root's children are often frames made by the
 * window manager, so the code goes from a frame to the application's window inside it, which
 * carries the properties, or from the active window up to its frame for the outer rectangle.
 * Server queries run inside connection_.with, while the active window's executable and desktop
 * entry are read after it. Failed queries give fewer or empty results, not errors.
 */
#include "platform/linux/x11_window_lookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/window_text.h"

namespace qv {
namespace {

constexpr size_t kForegroundTitleUnits = 254;

// Memory that Xlib hands out must go back through XFree, not delete.
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter<T>>;

// A copy that no longer depends on Xlib's buffer. `items` counts elements, not bytes, and format
// is 8, 16 or 32 bits an element.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // items packed as Xlib returns them
  unsigned long items = 0;
};

std::optional<Property> read_property(Display* display, Window window, Atom name,
                                      Atom type = AnyPropertyType) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 4-byte units, so 1 << 24 allows 64 MiB. A missing property still
  // counts as Success, with a type of None, hence the second check below.
  if (XGetWindowProperty(display, window, name, 0, 1 << 24, False, type, &actual_type, &format,
                         &items, &after, &data) != Success)
    return std::nullopt;
  XPtr<unsigned char> owned(data);
  if (actual_type == None || !data) return std::nullopt;
  // Xlib hands 32-bit items as longs.
  const size_t item_size = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
  return Property{actual_type, format,
                  std::string(reinterpret_cast<char*>(data), items * item_size), items};
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, const char* name,
                                           Atom type) {
  auto prop = read_property(display, window, XInternAtom(display, name, False), type);
  // The format and count are checked first, as the copy below reads a whole long from the bytes.
  if (!prop || prop->format != 32 || prop->items < 1) return std::nullopt;
  unsigned long value = 0;
  std::memcpy(&value, prop->bytes.data(), sizeof(value));
  return value;
}

// Prefers _NET_WM_NAME, which is UTF-8, and falls back to WM_NAME, whose type tells its encoding.
// A window with neither has an empty title.
std::string window_title(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto name = read_property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8);
      name && name->format == 8)
    return decode_utf8_lossy(name->bytes);
  auto name = read_property(display, window, XA_WM_NAME);
  if (!name || name->format != 8) return {};
  if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
  if (name->type == utf8) return decode_utf8_lossy(name->bytes);
  // COMPOUND_TEXT and the like: let Xlib convert.
  XTextProperty text{reinterpret_cast<unsigned char*>(name->bytes.data()), name->type, name->format,
                     name->items};
  struct StringListFree {
    void operator()(char** list) const { XFreeStringList(list); }
  };
  char** raw_list = nullptr;
  int count = 0;
  std::string title;
  // A positive result counts the characters that could not be converted and a negative one is a
  // failure, so a partly converted title is still used. Several strings are joined without a
  // separator.
  if (Xutf8TextPropertyToTextList(display, &text, &raw_list, &count) >= Success && raw_list) {
    const std::unique_ptr<char*, StringListFree> list(raw_list);
    for (int i = 0; i < count; ++i) title += list.get()[i];
  }
  return decode_utf8_lossy(title);
}

// Whether the server tells a window's process (XRes 1.2).
bool has_client_ids(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XResQueryExtension(display, &event_base, &error_base) &&
         XResQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}

// `client_ids`: has_client_ids(display), when the caller asked already.
uint32_t window_process_id(Display* display, Window window, std::optional<bool> client_ids = {}) {
  // The server's answer comes first because _NET_WM_PID is written by the client itself and may be
  // absent or wrong.
  if (client_ids ? *client_ids : has_client_ids(display)) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
      pid_t pid = -1;
      // Entries without a usable process id are passed over; the first positive one ends the loop.
      for (long i = 0; i < count && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(count, ids);
      if (pid > 0) return static_cast<uint32_t>(pid);
    }
  }
  auto pid = read_cardinal(display, window, "_NET_WM_PID", XA_CARDINAL);
  // Zero stands for an unknown process. The upper bound keeps the cast from cutting a larger value
  // down to another process's id: 0x100000001 would become 1.
  return pid && *pid > 0 && *pid <= 0xFFFFFFFFul ? static_cast<uint32_t>(*pid) : 0;
}

// The order is that of XQueryTree, bottom to top, which the callers walk backwards. A window that
// has gone gives an empty list.
std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return {};
  XPtr<Window> owned(children);
  return std::vector<Window>(children, children + count);
}

// The application's own window inside a frame: the first window, breadth
// first, that carries WM_STATE; the frame itself when none does.
Window client_window(Display* display, Window frame) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  std::deque<std::pair<Window, int>> queue{{frame, 0}};
  while (!queue.empty()) {
    const auto [w, depth] = queue.front();
    queue.pop_front();
    if (read_property(display, w, wm_state)) return w;
    // The frame has depth 0 and windows down to depth 4 are examined, which bounds the round trips
    // spent on a deep tree.
    if (depth < 4)
      for (Window child : children_of(display, w)) queue.emplace_back(child, depth + 1);
  }
  return frame;
}

// The windows the window manager says it manages (_NET_CLIENT_LIST), each by
// the root's child it lies in (its frame, or itself): a walk up from each
// window costs a round trip a level, where a search down through a frame's
// decorations costs one a window. None when the manager says nothing.
std::optional<std::map<Window, Window>> managed_by_frame(Display* display, Window root) {
  auto list =
      read_property(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
  if (!list || list->format != 32) return std::nullopt;
  std::map<Window, Window> clients;
  for (unsigned long i = 0; i < list->items; ++i) {
    Window client = 0;
    std::memcpy(&client, list->bytes.data() + i * sizeof(Window), sizeof(Window));
    Window w = client;
    // Climbs at most 8 levels; a client whose frame is not reached by then is left out. With
    // client 0x30 inside 0x20 inside frame 0x10, w goes from 0x30 to 0x20 to 0x10, whose parent is
    // the root, so 0x10 maps to 0x30.
    for (int depth = 0; depth < 8; ++depth) {
      Window r = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, w, &r, &parent, &children, &count)) break;  // gone meanwhile
      XPtr<Window> owned(children);
      if (parent == root) {
        // When two clients share a frame, emplace keeps the one listed first.
        clients.emplace(w, client);
        break;
      }
      w = parent;
    }
  }
  return clients;
}

// Whether the window takes input at a point given relative to its origin.
bool takes_input_at(Display* display, Window window, int x, int y) {
  int event_base = 0, error_base = 0;
  // Without the Shape extension a window is a plain rectangle and takes input all over.
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return true;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  XPtr<XRectangle> owned(rects);
  // An empty input shape, as click-through windows have, gives no rectangles and so false. Right
  // and bottom edges are exclusive: a rectangle at 0 with width 100 holds 0 to 99.
  for (int i = 0; i < count; ++i)
    if (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
        y < rects[i].y + rects[i].height)
      return true;
  return false;
}

std::optional<std::string> read_executable(uint32_t pid) {
  std::string path(4096, '\0');
  const std::string link = fmt::format("/proc/{}/exe", pid);
  const ssize_t n = readlink(link.c_str(), path.data(), path.size());
  // readlink cuts a long path without telling, so a completely filled buffer counts as a failure.
  // It also fails for a process that has ended or may not be inspected.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  // A program replaced on disk while it runs is still the same program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// Prefers the class name and takes the instance name only when the class is missing or empty. Both
// strings belong to the caller, even the one not used.
std::string window_class(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  const XPtr<char> name(hint.res_name);
  const XPtr<char> class_name(hint.res_class);
  std::string cls = class_name ? class_name.get() : "";
  if (cls.empty() && name) cls = name.get();
  return decode_utf8_lossy(cls);
}

// WM_CLASS's instance and class names, in that order, those that are set.
std::vector<std::string> window_class_names(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  const XPtr<char> name(hint.res_name);
  const XPtr<char> class_name(hint.res_class);
  std::vector<std::string> names;
  for (const char* n : {name.get(), class_name.get()})
    if (n && *n) names.push_back(decode_utf8_lossy(n));
  return names;
}

}  // namespace

X11WindowLookup::X11WindowLookup(std::string display_name, DesktopScale scale)
    : connection_(std::move(display_name)), scale_(std::move(scale)) {}

std::vector<PointWindow> X11WindowLookup::windows_at(int32_t unit_x, int32_t unit_y, size_t limit) {
  const int64_t scale = scale_of(scale_);
  // The product is formed in 64 bits, so a large coordinate cannot overflow. Unit 100 at scale 2
  // is pixel 200.
  const int64_t x = unit_x * scale, y = unit_y * scale;
  auto result = connection_.with([&](Display* display) {
    std::vector<PointWindow> found;
    const Window root = DefaultRootWindow(display);
    const std::vector<Window> stack = children_of(display, root);  // bottom to top
    // Walks from the top down and stops at the limit, so top_level_window_at, which asks for one,
    // pays nothing for the windows below its hit.
    for (auto it = stack.rbegin(); it != stack.rend() && found.size() < limit; ++it) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, *it, &attrs)) continue;  // gone meanwhile
      // Unmapped windows and input-only ones show nothing, so they cannot be what is seen at the
      // point.
      if (attrs.map_state != IsViewable || attrs.c_class != InputOutput) continue;
      const int64_t left = attrs.x, top = attrs.y;
      // The position is the border's outer corner but the width leaves the border out, so it is
      // added twice: x 100, width 200 and border 2 end at 304, and the last pixel covered is 303.
      const int64_t right = left + attrs.width + 2 * attrs.border_width;
      const int64_t bottom = top + attrs.height + 2 * attrs.border_width;
      if (x < left || y < top || x >= right || y >= bottom) continue;
      // Shape rectangles count from inside the border, so the border is taken off: with left 100
      // and border 2, pixel 105 is 3.
      if (!takes_input_at(display, *it, static_cast<int>(x - left - attrs.border_width),
                          static_cast<int>(y - top - attrs.border_width)))
        continue;
      // The geometry came from the frame, but title, process and class names are read from the
      // application's window.
      const Window client = client_window(display, *it);
      found.push_back(PointWindow{window_title(display, client), window_process_id(display, client),
                                  window_class_names(display, client)});
    }
    return found;
  });
  return result ? std::move(*result) : std::vector<PointWindow>{};
}

// Read beside the overlay's capture, with as few round trips to the server as
// can be: each waits for it.
std::vector<StackedWindow> X11WindowLookup::window_stack() {
  auto result = connection_.with([&](Display* display) {
    std::vector<StackedWindow> stack;
    const Window root = DefaultRootWindow(display);
    const std::vector<Window> children = children_of(display, root);
    // This and the XRes check are asked once before the loop, as their answers serve all windows.
    const auto managed = managed_by_frame(display, root);
    const bool client_ids = has_client_ids(display);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {  // topmost first
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display, *it, &attrs)) continue;  // gone meanwhile
      if (attrs.map_state != IsViewable || attrs.c_class != InputOutput) continue;
      Window client = *it;
      if (managed) {
        // A window that the manager does not list, such as a menu, stands for itself.
        if (const auto found = managed->find(*it); found != managed->end()) client = found->second;
      } else if (!attrs.override_redirect) {
        // Only without a client list is the costlier search downwards needed. Override-redirect
        // windows are spared it, since window managers leave them unframed.
        client = client_window(display, *it);
      }
      // Position and size are in pixels with the border included; the scale is not applied here.
      stack.push_back(StackedWindow{
          attrs.x, attrs.y, static_cast<uint32_t>(attrs.width + 2 * attrs.border_width),
          static_cast<uint32_t>(attrs.height + 2 * attrs.border_width),
          window_process_id(display, client, client_ids), window_class_names(display, client),
          attrs.override_redirect != 0});
    }
    return stack;
  });
  return result ? std::move(*result) : std::vector<StackedWindow>{};
}

std::optional<PointWindow> X11WindowLookup::top_level_window_at(int32_t x, int32_t y) {
  auto found = windows_at(x, y, 1);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::optional<std::string> X11WindowLookup::executable_path(uint32_t process_id) {
  return read_executable(process_id);
}

uint32_t X11WindowLookup::own_process_id() {
  return static_cast<uint32_t>(getpid());
}

std::optional<ForegroundWindow> X11WindowLookup::foreground_window() {
  // A double, so that odd pixel sizes keep their fraction: 801 pixels at scale 2 are 400.5 units.
  const double scale = scale_of(scale_);
  auto found = connection_.with([&](Display* display) -> std::optional<ForegroundWindow> {
    const Window root = DefaultRootWindow(display);
    auto active = read_cardinal(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The property holds 0 when no window is active.
    if (!active || *active == 0) return std::nullopt;
    const Window window = *active;
    // A window manager may leave the property on a window it no longer shows.
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable)
      return std::nullopt;

    // The outer rectangle is the frame's: the window's ancestor just below the root.
    Window frame = window;
    for (int depth = 0; depth < 16; ++depth) {
      Window r = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, frame, &r, &parent, &children, &count)) return std::nullopt;
      XPtr<Window> owned(children);
      // A parent of 0 means that the window is the root itself, which has nothing above it.
      if (parent == root || parent == 0) break;
      frame = parent;
    }
    Window r = 0;
    int fx = 0, fy = 0;
    unsigned int fw = 0, fh = 0, border = 0, depth = 0;
    // Geometry is relative to the parent, so for a child of the root these are positions on the
    // screen.
    if (!XGetGeometry(display, frame, &r, &fx, &fy, &fw, &fh, &border, &depth)) return std::nullopt;

    ForegroundWindow fg;
    fg.window_id = window;
    fg.x = fx / scale;
    fg.y = fy / scale;
    fg.width = (fw + 2.0 * border) / scale;
    fg.height = (fh + 2.0 * border) / scale;
    fg.title = cut_to_utf16_units(window_title(display, window), kForegroundTitleUnits);
    fg.process_id = window_process_id(display, window);
    // Without a process there is no executable to name, so the whole lookup gives up.
    if (fg.process_id == 0) return std::nullopt;
    fg.app_name = window_class(display, window);  // the fallback, kept while the lock is held
    return fg;
  });
  // The outer check is for the connection, the inner one for a lookup that found no usable window.
  if (!found || !*found) return std::nullopt;
  ForegroundWindow fg = std::move(**found);
  auto path = read_executable(fg.process_id);
  if (!path || !is_valid_utf8(*path)) return std::nullopt;
  fg.executable_path = *path;
  // Takes the class name back out of app_name, which only carried it here, before the final name
  // is chosen: the desktop entry's name, else the class, else the stem of the executable's file
  // name. For /usr/bin/viewer the last case passes "viewer" to file_stem.
  const std::string wm_class = std::move(fg.app_name);
  if (auto name = desktop_entry_name(fg.executable_path, wm_class, desktop_entry_folders()))
    fg.app_name = *name;
  else if (!wm_class.empty())
    fg.app_name = wm_class;
  else
    fg.app_name = file_stem(fg.executable_path.substr(fg.executable_path.rfind('/') + 1));
  return fg;
}

}  // namespace qv
