#pragma once

// What a command sees of the call that reached it, and how it answers.
// src/app builds a CallContext for each page call the framework hands over
// (app/page_calls.h) and gives it to the dispatcher; command bodies never see
// GTK, the web view or the framework's own call types.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/call_answer.h"

namespace qv {

struct AppState;
struct PlatformServices;  // platform/services.h
class WindowHost;         // lib/window_host.h

// The page marks a channel argument with this key: {"__qv_channel__": <id>}.
inline constexpr std::string_view kChannelMarkerKey = "__qv_channel__";

// The running application as commands see it: the shell implements it over the
// framework (src/app/shell.h), tests use fakes (tests/support/fakes.h).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every page listening for `event`; false when it could not be sent.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
  // Shows the window "main" and gives it the keyboard focus; a missing window is ignored.
  virtual void show_main_window() = 0;
  // Ends the event loop, then starts the program again; the caller never hears back.
  virtual void request_restart() {}
  // The windows by label; null where there are none to reach.
  virtual WindowHost* windows() { return nullptr; }
};

// The implicit arguments of a call.
struct CallContext {
  std::string window_label;   // label of the window whose page made the call
  AppState* state = nullptr;  // the managed state; lives as long as the process
  AppHandle* app = nullptr;   // the application; lives as long as the process
  // Opens the channel with the id a channel marker carries; null when it cannot.
  std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
  // Every platform service; lives as long as the process.
  PlatformServices* platform = nullptr;
};

}  // namespace qv
