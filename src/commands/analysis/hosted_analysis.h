#pragma once

// The analysis of a signed-in user: the request goes as it is, with the user's
// identity token, to the maker's hosted service, whose event stream is
// forwarded to the page.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "commands/analysis/answer_sink.h"
#include "commands/analysis/sse.h"
#include "records/analysis.h"

namespace qv {

// The identity token, or the text the analysis fails with ("NOT_SIGNED_IN", ...).
using IdTokenSource = std::function<std::expected<std::string, std::string>()>;

struct HostedService {
  IdTokenSource id_token;
  // The service's base address; "/v1/analyze" is appended as it is.
  std::function<std::string()> base_url;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  ReplyBounds bounds{};
};

// The body: the request's five values under their keys in byte order, compact,
// absent values as null.
std::string hosted_request_body(const AnalyzeRequest& request);

// Reads the service's reply: "delta", "done" and "error" events in the model
// services' framing. Stops reading at "done" or "error", and at an answer past
// kAnswerLimit, which fails as a too-long answer; a stream that ends without
// either is a stream error, not a finished answer.
class HostedAnswerReader final : public EventReplyReader {
 public:
  explicit HostedAnswerReader(AnswerSink& sink, std::vector<std::string> secrets = {},
                              ReplyBounds bounds = {})
      : EventReplyReader(std::move(secrets), bounds), sink_(sink) {}

  // Ends the answer once the transfer is over. `body_failure` is the transport's
  // description when the body broke off.
  std::expected<void, std::string> finish(std::optional<std::string_view> body_failure);

 private:
  void take_payload(std::string_view payload) override;
  bool ended() const override { return outcome_.has_value(); }
  // The page is told `text`, and the analysis fails with it.
  void end_with_error(std::string text);

  AnswerSink& sink_;
  std::string text_;
  // Set by a "done" (value) or "error" (error text) event.
  std::optional<std::expected<void, std::string>> outcome_;
};

// Runs one hosted analysis, the pieces of each read joined into one; the
// result is the analysis's outcome.
std::expected<void, std::string> analyze_via_backend(const AnalyzeRequest& request,
                                                     const HostedService& service,
                                                     AnswerSink& sink);

}  // namespace qv
