#pragma once

// How a call of one of the program's commands is answered: one value or error,
// and the messages of a channel before it. The command library answers this
// way and the framework hands the same answer to the page, so neither knows
// the other's types.

#include <expected>
#include <functional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace qv {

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

}  // namespace qv
