/*
 * Collects a Gemini reply in memory and turns it into one answer once the transfer is over. The
 * head's status decides how body chunks are bounded and, in `finish`, whether they are read as
 * error text or as JSON. `call_gemini` ties the steps together: post with the reader as handler,
 * then `finish` unless sending itself failed.
 */
#include "commands/analysis/gemini.h"

#include "base/log.h"
#include "commands/analysis/json_access.h"

namespace qv {
namespace {

// The one field read of the reply; the rest is read past, never held.
const JsonPath kGeminiFields[] = {{"candidates", "[]", "content", "parts", "[]", "text"}};

}  // namespace

void GeminiAnswerReader::on_head(const HttpHead& head) {
  status_ = head.status;
  log("[API] gemini status: {} ({}ms)", status_text(status_), elapsed_ms(start_, head.received_at));
}

bool GeminiAnswerReader::on_body(std::string_view chunk) {
  if (status_ < 200 || status_ > 299) {
    // An error body past its limit is cut and dropped with its connection.
    body_.append(chunk.substr(0, kErrorBodyLimit - body_.size()));
    // The body never grows past the limit, so the subtraction above cannot wrap; the chunk that
    // fills it also stops the transfer.
    return body_.size() < kErrorBodyLimit;
  }
  // Compared with the room left, so no sum can overflow: with a limit of 100 and 90 held, 10 more
  // bytes fit and 11 are refused whole.
  if (chunk.size() > bounds_.event_limit - body_.size()) {
    too_large_ = true;
    return false;
  }
  body_.append(chunk);
  return true;
}

std::expected<void, std::string> GeminiAnswerReader::finish(
    std::optional<std::string_view> body_failure) {
  // The status is judged first, so an error reply that also broke off is still reported by its
  // status, only with an empty body.
  if (status_ < 200 || status_ > 299) {
    const std::string body = body_failure ? std::string() : error_body_text(body_, secrets_);
    log("[API] gemini error: {}", body);
    std::string error = fmt::format("Gemini API error ({}): {}", status_text(status_), body);
    sink_.on_error(error);
    return std::unexpected(std::move(error));
  }
  if (body_failure) {
    return std::unexpected(fmt::format("Failed to parse Gemini response: {}", *body_failure));
  }
  if (too_large_) {
    return std::unexpected(
        fmt::format("Failed to parse Gemini response: the reply is larger than {}",
                    byte_size_text(bounds_.event_limit)));
  }
  auto reply = parse_json_fields(body_, kGeminiFields);
  if (!reply) {
    return std::unexpected(fmt::format(
        "Failed to parse Gemini response: error decoding response body: {}", reply.error()));
  }
  // Only the first part of the first candidate is read. A missing step leaves the answer empty,
  // and that still ends as a success with an empty delta and done.
  std::string answer;
  if (const JsonValue* candidates = member(*reply, "candidates");
      candidates && candidates->is_array() && !candidates->empty()) {
    const JsonValue* content = member(candidates->front(), "content");
    const JsonValue* parts = content ? member(*content, "parts") : nullptr;
    if (parts && parts->is_array() && !parts->empty()) {
      if (const std::string* text = text_at(parts->front(), {"text"})) answer = *text;
    }
  }
  // Tested before the first delta, so no piece of an overlong answer reaches the page; exactly
  // kAnswerLimit bytes still pass.
  if (answer.size() > kAnswerLimit) {
    sink_.on_error(kAnswerTooLong);
    return std::unexpected(std::string(kAnswerTooLong));
  }
  log("[API] gemini complete: {} chars, total {}ms", answer.size(), elapsed_ms(start_));
  sink_.on_delta(answer);
  sink_.on_done(answer);
  return {};
}

std::expected<void, std::string> call_gemini(const HttpClient& client, const HttpRequest& request,
                                             AnswerSink& sink, Instant start,
                                             const ReplyBounds& bounds) {
  GeminiAnswerReader reader(sink, start, request.secrets, bounds);
  const auto transfer = client.post(request, reader);
  if (!transfer && transfer.error().stage == HttpFailure::Stage::kSend) {
    return std::unexpected(request_failed("gemini", transfer.error().description));
  }
  // A transfer that failed after the sending stage still goes through `finish`, which weighs the
  // status too. The view borrows from `transfer`, which outlives the call.
  return reader.finish(transfer ? std::nullopt
                                : std::optional<std::string_view>(transfer.error().description));
}

}  // namespace qv
