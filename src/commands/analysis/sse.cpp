#include "commands/analysis/sse.h"

#include <cstring>

#include "base/log.h"
#include "commands/analysis/json_access.h"

namespace qv {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

std::string payload_of_event(std::string_view event) {
  while (true) {
    const size_t end = event.find('\n');
    std::string_view line = event.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kDataPrefix)) {
      return std::string(trim_white_space(line.substr(kDataPrefix.size())));
    }
    if (end == std::string_view::npos) return {};
    event.remove_prefix(end + 1);
  }
}

}  // namespace

int64_t elapsed_ms(Instant start, Instant end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

std::optional<std::string> next_event_payload(std::string& buffer) {
  const size_t end = buffer.find("\n\n");
  if (end == std::string::npos) return std::nullopt;
  std::string payload = payload_of_event(std::string_view(buffer).substr(0, end));
  buffer.erase(0, end + 2);
  return payload;
}

void EventStream::feed(std::string_view bytes) {
  const std::string text = decoder_.feed(bytes);
  std::string_view rest = text;
  if (rest.empty()) return;
  // An LF that completes a CRLF split between chunks was already counted.
  if (after_cr_ && rest.starts_with('\n')) rest.remove_prefix(1);
  after_cr_ = false;
  buffer_.reserve(buffer_.size() + rest.size());
  while (!rest.empty()) {
    const void* found = std::memchr(rest.data(), '\r', rest.size());
    if (!found) {
      buffer_.append(rest);
      break;
    }
    const size_t cr = static_cast<size_t>(static_cast<const char*>(found) - rest.data());
    buffer_.append(rest.substr(0, cr));
    buffer_.push_back('\n');
    rest.remove_prefix(cr + 1);
    if (rest.starts_with('\n')) {
      rest.remove_prefix(1);
    } else if (rest.empty()) {
      after_cr_ = true;
    }
  }
}

std::optional<std::string> EventStream::next_payload() {
  const size_t end = buffer_.find("\n\n", std::max(scanned_, consumed_));
  if (end == std::string::npos) {
    // A final LF may still be joined by the next chunk's.
    scanned_ = buffer_.empty() ? 0 : buffer_.size() - 1;
    compact();
    return std::nullopt;
  }
  std::string payload =
      payload_of_event(std::string_view(buffer_).substr(consumed_, end - consumed_));
  consumed_ = end + 2;
  scanned_ = consumed_;
  return payload;
}

void EventStream::compact() {
  if (consumed_ == 0) return;
  buffer_.erase(0, consumed_);
  scanned_ = scanned_ > consumed_ ? scanned_ - consumed_ : 0;
  consumed_ = 0;
}

void EventReplyReader::on_head(const HttpHead& head) {
  status_ = head.status;
  success_status_ = head.status >= 200 && head.status <= 299;
}

bool EventReplyReader::on_body(std::string_view chunk) {
  if (!success_status_) {
    error_body_.append(chunk);
    return true;
  }
  events_.feed(chunk);
  while (auto payload = events_.next_payload()) {
    take_payload(*payload);
    if (ended()) return false;
  }
  return true;
}

void SseAnswerReader::on_head(const HttpHead& head) {
  EventReplyReader::on_head(head);
  log("[API] response status: {} ({}ms to first byte)", status_text(status_),
      elapsed_ms(start_, head.received_at));
}

void SseAnswerReader::take_payload(std::string_view payload) {
  if (payload.empty() || payload == "[DONE]") return;
  auto parsed = parse_json_text(payload);
  if (!parsed) return;
  const JsonValue& event = *parsed;
  const std::string* piece = nullptr;
  const std::string* type = text_at(event, {"type"});
  if (type && *type == "message_start") {
    if (const std::string* model = text_at(event, {"message", "model"})) {
      log("[API] stream started: model={}", *model);
    }
    return;
  }
  if (type && *type == "message_delta") {
    const std::string* stop_reason = text_at(event, {"delta", "stop_reason"});
    const JsonValue* usage = member(event, "usage");
    const JsonValue* tokens = usage ? member(*usage, "output_tokens") : nullptr;
    if (stop_reason && tokens && tokens->is_number_unsigned()) {
      log("[API] stop_reason={} output_tokens={}", *stop_reason, tokens->get<uint64_t>());
    }
    return;
  }
  if (type && *type == "error") {
    // The service gave up in the middle of the answer: the user must not take the
    // pieces so far for the whole answer.
    const std::string* kind = text_at(event, {"error", "type"});
    const std::string* message = text_at(event, {"error", "message"});
    stream_error_ = fmt::format("API error ({}): {}", kind ? *kind : "unknown_error",
                                message ? *message : "Unknown error");
    return;
  }
  if (type && *type == "content_block_delta") {
    piece = text_at(event, {"delta", "text"});
  } else if (const JsonValue* choices = member(event, "choices");
             choices && choices->is_array() && !choices->empty()) {
    piece = text_at(choices->front(), {"delta", "content"});
  }
  if (!piece) return;
  full_text_ += *piece;
  ++delta_count_;
  sink_.on_delta(*piece);
}

std::expected<void, std::string> SseAnswerReader::finish(
    std::optional<std::string_view> body_failure) {
  if (!success_status_) {
    const std::string body = body_failure ? std::string() : body_text(error_body_);
    log("[API] error body: {}", body);
    std::string error = fmt::format("API error ({}): {}", status_text(status_), body);
    sink_.on_error(error);
    return std::unexpected(std::move(error));
  }
  if (stream_error_) {
    sink_.on_error(*stream_error_);
    return std::unexpected(*stream_error_);
  }
  if (body_failure) {
    log("[API] stream chunk error: {}", *body_failure);
    return std::unexpected(fmt::format("Stream error: {}", *body_failure));
  }
  log("[API] stream complete: {} deltas, {} chars, total {}ms", delta_count_, full_text_.size(),
      elapsed_ms(start_));
  sink_.on_done(full_text_);
  return {};
}

std::expected<void, std::string> stream_sse_answer(const HttpClient& client,
                                                   const HttpRequest& request,
                                                   std::string_view provider, AnswerSink& sink,
                                                   Instant start) {
  SseAnswerReader reader(sink, start);
  const auto transfer = client.post(request, reader);
  if (!transfer && transfer.error().stage == HttpFailure::Stage::kSend) {
    return std::unexpected(request_failed(provider, transfer.error().description));
  }
  return reader.finish(transfer ? std::nullopt
                                : std::optional<std::string_view>(transfer.error().description));
}

std::string request_failed(std::string_view provider, std::string_view description) {
  log("[API] {} request failed: {}", provider, description);
  return fmt::format("Request failed: {}", description);
}

std::string body_text(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string text = decoder.feed(bytes);
  text += decoder.finish();
  return text;
}

}  // namespace qv
