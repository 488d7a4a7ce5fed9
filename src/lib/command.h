#pragma once

// What a command sees of the call that reached it, and how it answers.
// src/app builds a CallContext for each page call the framework hands over
// (app/page_calls.h) and gives it to the dispatcher; command bodies never see
// GTK, the web view or the framework's own call types.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace qv {

struct AppState;
struct PlatformServices;  // platform/services.h
class WindowHost;         // lib/window_host.h

// Records and answers keep their keys in field order.
using JsonValue = nlohmann::ordered_json;

// A command's value, or its error text (what the page's promise rejects with).
using CommandResult = std::expected<JsonValue, std::string>;

// A command's value as the compact text of one whole JSON value. Values that
// run to megabytes (the history) are answered this way, so that nothing builds
// them as a tree or writes them again.
struct JsonText {
  std::string text;
};
using TextResult = std::expected<JsonText, std::string>;

// Answers one call. Called exactly once, from any thread.
class Responder {
 public:
  using TreeAnswer = std::function<void(CommandResult)>;
  using TextAnswer = std::function<void(JsonText)>;

  Responder() = default;
  // Takes answers as trees only: a text answer reaches it read into one.
  template <class F>
  requires(std::is_invocable_v<F&, CommandResult> &&
           !std::is_same_v<std::remove_cvref_t<F>, Responder>) Responder(F tree)
      : tree_(std::move(tree)) {}  // NOLINT: any answer function is a responder
  Responder(TreeAnswer tree, TextAnswer text) : tree_(std::move(tree)), text_(std::move(text)) {}

  void operator()(CommandResult result) const { tree_(std::move(result)); }
  void answer_text(TextResult result) const {
    if (!result) return tree_(std::unexpected(std::move(result.error())));
    if (text_) return text_(std::move(*result));
    JsonValue value = JsonValue::parse(result->text, nullptr, false);
    if (value.is_discarded()) return tree_(std::unexpected(std::string("invalid answer")));
    tree_(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(tree_); }

 private:
  TreeAnswer tree_;
  TextAnswer text_;
};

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
