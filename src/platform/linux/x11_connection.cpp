/*
 * Opens an X connection and catches X protocol errors. Traps form a stack per thread, linked
 * through outer_; the process-wide handler looks there for the failing display and otherwise calls
 * the handler it replaced. Errors arrive late, so a trap syncs with the server before it reports
 * success or ends.
 */
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>

#include <fmt/format.h>

namespace qv {
namespace {

thread_local XErrorTrap* t_trap = nullptr;

XErrorHandler previous_handler();

int trap_x_error(Display* display, XErrorEvent* event) {
  if (XErrorTrap* trap = t_trap ? t_trap->find(display) : nullptr) {
    trap->record(event->error_code);
    return 0;
  }
  const XErrorHandler previous = previous_handler();
  return previous ? previous(display, event) : 0;
}

// Xlib has one error handler per process; ours is put in front once and passes
// on what is not its own.
XErrorHandler previous_handler() {
  // The static's initialiser runs once, so trap_x_error cannot be installed twice and become its
  // own predecessor.
  static const XErrorHandler previous = XSetErrorHandler(trap_x_error);
  return previous;
}

}  // namespace

void x_free(void* p) {
  if (p) XFree(p);
}

XErrorTrap* XErrorTrap::find(XDisplay* display) {
  for (XErrorTrap* trap = this; trap; trap = trap->outer_)
    if (trap->display_ == display) return trap;
  return nullptr;
}

XErrorTrap::XErrorTrap(XDisplay* display) : display_(display), outer_(t_trap) {
  (void)previous_handler();
  t_trap = this;
}

XErrorTrap::~XErrorTrap() {
  // Brings in late errors while this trap can still record them. Traps must end in reverse order
  // of creation.
  XSync(display_, False);
  t_trap = outer_;
}

bool XErrorTrap::sync_ok() {
  XSync(display_, False);
  // A recorded code is not cleared, so after one failure later calls give false too.
  return error_code_ == 0;
}

X11Connection::X11Connection(std::string display_name) : name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
  if (display_) XCloseDisplay(display_);
}

bool X11Connection::open() {
  // On failure display_ stays null, so the next use tries again.
  display_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
  if (!display_) {
    const char* shown = name_.empty() ? XDisplayName(nullptr) : name_.c_str();
    open_error_ = fmt::format("cannot open X display \"{}\"", shown ? shown : "");
    return false;
  }
  return true;
}

}  // namespace qv
