#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

// Xlib's display, named without Xlib's header so that its macros stay out of
// the files that use these services.
struct _XDisplay;

namespace qv {

using XDisplay = ::_XDisplay;

// How many pixels of the X screen one unit of the toolkit's window placement
// holds (GTK's scale on a scaled desktop). Monitors and windows are reported
// in those units; captures stay in pixels. Empty: 1.
using DesktopScale = std::function<uint32_t()>;

inline uint32_t scale_of(const DesktopScale& scale) {
  const uint32_t value = scale ? scale() : 1;
  return value > 0 ? value : 1;
}

// Records the X errors of one display on this thread while it lives, instead
// of letting Xlib's default handler end the process. Errors of other displays
// (the toolkit's) go on to the handler that was installed before ours.
class XErrorTrap {
 public:
  explicit XErrorTrap(XDisplay* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to process every request so far; true when none failed.
  bool sync_ok();
  int error_code() const { return error_code_; }

  // For the handler: the trap of `display` among this one and those it nests in.
  XErrorTrap* find(XDisplay* display);
  void record(int code) { error_code_ = code; }

 private:
  XDisplay* display_;
  int error_code_ = 0;
  XErrorTrap* outer_;
};

// A private connection to the X server, opened on first use and shared by the
// calls of one service under a lock: Xlib connections are not thread-safe.
class X11Connection {
 public:
  explicit X11Connection(std::string display_name);  // empty: $DISPLAY
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Runs fn(display) with the lock held and errors trapped.
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, XDisplay*>, std::string> {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return std::unexpected(open_error_);
    XErrorTrap trap(display_);
    return std::forward<F>(fn)(display_);
  }

 private:
  bool open();
  std::mutex mutex_;
  std::string name_;
  XDisplay* display_ = nullptr;
  std::string open_error_;
};

// Releases what Xlib hands out with XFree.
void x_free(void* p);
template <class T>
struct XFreeDeleter {
  void operator()(T* p) const { x_free(p); }
};

}  // namespace qv
