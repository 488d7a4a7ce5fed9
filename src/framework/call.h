#pragma once

// A page's call of one of the program's own commands as the framework hands it
// over, and how the program answers it: JSON values and texts only, so that the
// framework knows none of the program's types.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace qv::fw {

// Values keep their keys in the order they were written.
using JsonValue = nlohmann::ordered_json;

// A call's value, or its error text (what the page's promise rejects with).
using CallResult = std::expected<JsonValue, std::string>;

// Answers one call. Called exactly once, from any thread.
class Responder {
 public:
  using TreeAnswer = std::function<void(CallResult)>;
  // The compact text of one whole JSON value, handed to the page as it is:
  // values that run to megabytes are never built as a tree or written again.
  using TextAnswer = std::function<void(std::string json_text)>;

  Responder() = default;
  // Takes answers as trees only: a text answer reaches it read into one.
  template <class F>
  requires(std::is_invocable_v<F&, CallResult> &&
           !std::is_same_v<std::remove_cvref_t<F>, Responder>) Responder(F tree)
      : tree_(std::move(tree)) {}  // NOLINT: any answer function is a responder
  Responder(TreeAnswer tree, TextAnswer text) : tree_(std::move(tree)), text_(std::move(text)) {}

  void operator()(CallResult result) const { tree_(std::move(result)); }
  void answer_text(std::expected<std::string, std::string> json_text) const {
    if (!json_text) return tree_(std::unexpected(std::move(json_text.error())));
    if (text_) return text_(std::move(*json_text));
    JsonValue value = JsonValue::parse(*json_text, nullptr, false);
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

// Where a call of the program's own commands comes from.
struct ProgramCall {
  std::string window_label;  // the window whose page made the call
  // Opens the channel with the id a channel marker of the arguments carries
  // (docs/bridge.md); null when it cannot.
  std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
};

// The program's commands: name, arguments object text, where the call comes
// from, responder. Main thread.
using CommandHandler = std::function<void(std::string_view name, std::string_view args_json,
                                          ProgramCall call, Responder respond)>;

}  // namespace qv::fw
