#pragma once

// Reading the Gemini reply: one whole JSON document, no stream, held up to
// kAnswerLimit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "commands/analysis/answer_sink.h"
#include "commands/analysis/sse.h"

namespace qv {

class GeminiAnswerReader final : public HttpReplyHandler {
 public:
  GeminiAnswerReader(AnswerSink& sink, Instant start) : sink_(sink), start_(start) {}

  void on_head(const HttpHead& head) override;
  bool on_body(std::string_view chunk) override;

  // Ends the answer once the transfer is over. `body_failure` is the transport's
  // description when the body broke off.
  std::expected<void, std::string> finish(std::optional<std::string_view> body_failure);

 private:
  AnswerSink& sink_;
  Instant start_;
  int status_ = 0;
  // Up to kErrorBodyLimit of an error reply, up to kAnswerLimit of an answer.
  std::string body_;
  bool too_large_ = false;
};

// Sends the Gemini request and forwards its answer to `sink`.
std::expected<void, std::string> call_gemini(const HttpClient& client, const HttpRequest& request,
                                             AnswerSink& sink, Instant start);

}  // namespace qv
