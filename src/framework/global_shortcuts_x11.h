#pragma once

// Global shortcuts on X11: a passive grab of the key on the root window, once
// for each state of NumLock and CapsLock, so that those locks do not matter.
// Presses reach the handler on the main thread, once per hold.

#include <gdk/gdk.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/global_shortcuts.h"

namespace qv::fw {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                     ShortcutHandler handler) override;
  std::expected<void, std::string> unregister_all() override;

  // The X server time of the last press of a registered shortcut; 0 before any.
  uint32_t last_press_time() const { return last_press_time_.load(); }

  struct Grab;

 private:
  std::expected<void, std::string> register_on_main(const Accelerator& accelerator,
                                                    ShortcutHandler handler);
  void unregister_on_main();
  void ensure_filter();
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

  std::vector<std::unique_ptr<Grab>> grabs_;  // main thread only
  bool filter_installed_ = false;
  std::atomic<uint32_t> last_press_time_{0};
};

}  // namespace qv::fw
