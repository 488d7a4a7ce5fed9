#pragma once

// What a command sees of the call that reached it, and how it answers.
// The framework builds a CallContext for each page call and hands it to the
// dispatcher; command bodies never see GTK or the web view.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

struct AppState;
struct PlatformServices;  // platform/services.h

// Records and answers keep their keys in field order.
using JsonValue = nlohmann::ordered_json;

// A command's value, or its error text (what the page's promise rejects with).
using CommandResult = std::expected<JsonValue, std::string>;

// Answers one call. Called exactly once, from any thread.
using Responder = std::function<void(CommandResult)>;

// A page's per-call message channel. Messages reach the page in the order they
// were sent, and all of a call's messages arrive before the call's answer.
class Channel {
 public:
  virtual ~Channel() = default;
  // Delivers one message (compact JSON text). False when the page is gone.
  virtual bool send(std::string json_text) = 0;
};

// The page marks a channel argument with this key: {"__qv_channel__": <id>}.
inline constexpr std::string_view kChannelMarkerKey = "__qv_channel__";

// The running application as commands see it: the framework implements it,
// tests use fakes. Later subsystems add what they need of windows here.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every page listening for `event`; false when it could not be sent.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
  // Shows the window "main" and gives it the keyboard focus; a missing window is ignored.
  virtual void show_main_window() = 0;
  // Ends the event loop, then starts the program again; the caller never hears back.
  virtual void request_restart() {}
};

// The implicit arguments of a call.
struct CallContext {
  std::string window_label;   // label of the window whose page made the call
  AppState* state = nullptr;  // the managed state; lives as long as the process
  AppHandle* app = nullptr;   // the application; lives as long as the process
  // Opens the channel with the id a channel marker carries; null when it cannot.
  std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
  PlatformServices* platform = nullptr;  // screens and windows; lives as long as the process
};

}  // namespace qv
