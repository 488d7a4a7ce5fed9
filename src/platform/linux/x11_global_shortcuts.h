#pragma once

// Global shortcuts on X11: a passive grab of the key on the root window, once
// for each state of NumLock and CapsLock, so that those locks do not matter.
// The grabs are made on the toolkit's own X connection, whose events reach
// the handler on the main thread, once per hold. A press holds the keyboard's
// later keys back until its handler has run, so that a key it catches
// cannot slip past it to another window.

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
  std::expected<void, std::string> catch_key(const std::string& key,
                                             std::function<void()> handler) override;
  void release_key(const std::string& key) override;
  // The X server time of the last press.
  uint32_t last_press_time() const override { return last_press_time_.load(); }

  struct Grab;
  struct Caught;

 private:
  friend struct X11KeyFilter;  // reads the toolkit's X events

  std::expected<void, std::string> register_on_main(const Accelerator& accelerator,
                                                    ShortcutHandler handler);
  void unregister_on_main();
  std::expected<void, std::string> catch_on_main(const std::string& key,
                                                 std::function<void()> handler);
  void release_on_main(const std::string& key);
  void ensure_filter();

  std::vector<std::unique_ptr<Grab>> grabs_;     // main thread only
  std::vector<std::unique_ptr<Caught>> caught_;  // main thread only
  bool filter_installed_ = false;
  std::atomic<uint32_t> last_press_time_{0};
};

}  // namespace qv
