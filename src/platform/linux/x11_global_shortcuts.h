#pragma once

// Global shortcuts on X11: a passive grab of the key on the root window, once
// for each state of NumLock and CapsLock, so that those locks do not matter.
// The grabs are made on the toolkit's own X connection, whose events reach
// the handler on the main thread, once per hold.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/global_shortcuts.h"

namespace qv {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts();
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                     ShortcutHandler handler) override;
  std::expected<void, std::string> unregister_all() override;
  // The X server time of the last press.
  uint32_t last_press_time() const override { return last_press_time_.load(); }

  struct Grab;

 private:
  friend struct X11KeyFilter;  // reads the toolkit's X events

  std::expected<void, std::string> register_on_main(const Accelerator& accelerator,
                                                    ShortcutHandler handler);
  void unregister_on_main();
  void ensure_filter();

  std::vector<std::unique_ptr<Grab>> grabs_;  // main thread only
  bool filter_installed_ = false;
  std::atomic<uint32_t> last_press_time_{0};
};

}  // namespace qv
