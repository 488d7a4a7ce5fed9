#pragma once

// System-wide key combinations. The program registers one combination at a
// time with its handler; the platform's service reaches the system's hot-key
// mechanism.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace qv {

enum Modifier : uint32_t {
  kModShift = 1u << 0,
  kModCtrl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,  // "Cmd": the logo key
};

// A parsed combination: modifiers and one key by its canonical name ("S",
// "7", "F5", "Space", "Enter", "ArrowUp", "/").
struct Accelerator {
  uint32_t modifiers = 0;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

enum class ShortcutState { kPressed, kReleased };

using ShortcutHandler = std::function<void(const Accelerator&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Makes the combination system-wide; returns once it is registered or
  // refused (for instance because another program holds it). Any thread.
  virtual std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                             ShortcutHandler handler) = 0;
  // Removes every combination this program registered. Any thread.
  virtual std::expected<void, std::string> unregister_all() = 0;
  // Until release_key, every press of `key` (a key name as in Accelerator),
  // whatever modifiers are held, goes to `handler` (on the main thread)
  // instead of the window with the keyboard, as far as no other program holds
  // that combination. Asked for by the handler of a registered combination's
  // press, it has the keys pressed after that one, however soon. A key caught
  // already gets the new handler. Any thread.
  virtual std::expected<void, std::string> catch_key(const std::string& key,
                                                     std::function<void()> handler) = 0;
  // The key's presses go to the windows again. Any thread.
  virtual void release_key(const std::string& key) = 0;
  // The system's time stamp of the last press of a registered combination; 0
  // before any, or where the system has none. A window brought forward for
  // that press passes it on, so that the desktop lets it take the focus. Any
  // thread.
  virtual uint32_t last_press_time() const { return 0; }
};

}  // namespace qv
