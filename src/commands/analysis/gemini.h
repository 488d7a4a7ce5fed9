#pragma once

// Reading the Gemini reply: one whole JSON document, no stream, held up to
// kEventLimit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "commands/analysis/answer_sink.h"
#include "commands/analysis/sse.h"

namespace qv {

class GeminiAnswerReader final : public HttpReplyHandler {
 public:
  // `secrets` never show in the error body's text.
  GeminiAnswerReader(AnswerSink& sink, Instant start, std::vector<std::string> secrets = {},
                     ReplyBounds bounds = {})
      : sink_(sink), start_(start), secrets_(std::move(secrets)), bounds_(bounds) {}

  void on_head(const HttpHead& head) override;
  bool on_body(std::string_view chunk) override;

  // Ends the answer once the transfer is over. `body_failure` is the transport's
  // description when the body broke off.
  std::expected<void, std::string> finish(std::optional<std::string_view> body_failure);

 private:
  AnswerSink& sink_;
  Instant start_;
  std::vector<std::string> secrets_;
  ReplyBounds bounds_;
  int status_ = 0;
  // Up to kErrorBodyLimit of an error reply, up to the event limit of an answer.
  std::string body_;
  bool too_large_ = false;
};

// Sends the Gemini request and forwards its answer to `sink`.
std::expected<void, std::string> call_gemini(const HttpClient& client, const HttpRequest& request,
                                             AnswerSink& sink, Instant start,
                                             const ReplyBounds& bounds = {});

}  // namespace qv
