/*
 * Reads a model service's streamed answer and passes its text on piece by piece. Received bytes
 * are decoded, their line ends made uniform and the text cut into events at blank lines; each
 * event's payload then either adds text, marks the end or records an error. Size limits on a
 * single event, the whole transfer and the answer stop a reply that grows too far. Once the
 * transfer is over, the outcome is settled in one place, where an answer counts as complete only
 * if the service marked its end. Error bodies are masked, shortened and escaped before they are
 * shown.
 */
#include "commands/analysis/sse.h"

#include <cstring>

#include "base/log.h"
#include "commands/analysis/json_access.h"

namespace qv {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

// What the readers look at in an event of a model service; the rest of it is
// read past, never held.
const JsonPath kSseFields[] = {
    {"type"},
    {"message", "model"},
    {"delta", "stop_reason"},
    {"delta", "text"},
    {"usage", "output_tokens"},
    {"error", "type"},
    {"error", "message"},
    {"choices", "[]", "delta", "content"},
    {"choices", "[]", "finish_reason"},
};

// Takes the first data line and ignores the others, such as an "event:" line before it. An event
// without a data line, for instance a comment sent to keep the connection open, gives an empty
// payload.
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

// A larger unit is used only when it divides evenly, so no figure is rounded: 1048576 is "1 MiB",
// 2048 is "2 KiB" and 1536 stays "1536 bytes".
std::string byte_size_text(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = 1024 * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

std::string event_too_large(size_t event_limit) {
  return fmt::format("an event is larger than {}", byte_size_text(event_limit));
}

std::string read_too_much(uint64_t read_limit) {
  return fmt::format("the service sent more than {}", byte_size_text(read_limit));
}

std::expected<HttpClient, std::string> answer_client(std::optional<std::string> user_agent,
                                                     std::chrono::milliseconds idle_timeout,
                                                     const ReplyBounds& bounds) {
  return HttpClient::create({.user_agent = std::move(user_agent),
                             .idle_timeout = idle_timeout,
                             .deadline = bounds.deadline});
}

void JoinedDeltas::on_done(std::string_view full_text) {
  // Joined text must go out before the end is announced, or the receiver would get a piece after
  // the whole answer.
  flush();
  out_.on_done(full_text);
}

void JoinedDeltas::on_error(std::string_view message) {
  // The text received before the error still reaches the receiver, ahead of the message.
  flush();
  out_.on_error(message);
}

void JoinedDeltas::flush() {
  if (pending_.empty()) return;
  out_.on_delta(pending_);
  pending_.clear();
  // A megabyte once joined is not kept for pieces of a few bytes.
  if (pending_.capacity() > 64 * 1024) std::string().swap(pending_);
}

int64_t elapsed_ms(Instant start, Instant end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

// None means that no event is complete yet, while an empty string is a complete event without
// data. From "data: a\n\ndata: b" it returns "a" and leaves "data: b" in the buffer.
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
  // Returning here keeps after_cr_ set when the chunk yields no text, so the LF that belongs to
  // the CR is still recognised later.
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
    // A CR becomes an LF at once, even as the last byte of a chunk, so an event's end is seen
    // without waiting for more. With chunks "data: a\r" and "\n\r\n", the first leaves "data: a\n"
    // and sets after_cr_; the second drops its first LF and adds one for the CRLF, giving "data:
    // a\n\n".
    buffer_.push_back('\n');
    rest.remove_prefix(cr + 1);
    if (rest.starts_with('\n')) {
      rest.remove_prefix(1);
    } else if (rest.empty()) {
      after_cr_ = true;
    }
  }
}

// Finished events are only stepped over through consumed_ and erased together once no complete one
// is left, so a chunk with many events moves the buffer once. scanned_ spares a long unfinished
// event from being searched again from its start with each chunk.
std::optional<std::string> EventStream::next_payload() {
  const size_t end = buffer_.find("\n\n", std::max(scanned_, consumed_));
  if (end == std::string::npos) {
    // A final LF may still be joined by the next chunk's.
    scanned_ = buffer_.empty() ? 0 : buffer_.size() - 1;
    compact();
    return std::nullopt;
  }
  last_event_size_ = end - consumed_;
  std::string payload =
      payload_of_event(std::string_view(buffer_).substr(consumed_, last_event_size_));
  consumed_ = end + 2;
  scanned_ = consumed_;
  return payload;
}

void EventStream::compact() {
  if (consumed_ == 0) return;
  buffer_.erase(0, consumed_);
  // Positions shift with the erased bytes. With 25 bytes of which 10 are consumed, scanned_ goes
  // from 24 to 14, the last of the 15 left. If everything was consumed, scanned_ lies below
  // consumed_ and becomes 0 instead of wrapping.
  scanned_ = scanned_ > consumed_ ? scanned_ - consumed_ : 0;
  consumed_ = 0;
}

void EventReplyReader::on_head(const HttpHead& head) {
  status_ = head.status;
  success_status_ = head.status >= 200 && head.status <= 299;
}

// Returning false ends the transfer. The status decides what the bytes are: part of an error body,
// or events.
bool EventReplyReader::on_body(std::string_view chunk) {
  if (!success_status_) {
    // What a service has to say fits well within the limit; a longer body is
    // dropped with its connection.
    error_body_.append(chunk.substr(0, kErrorBodyLimit - error_body_.size()));
    return error_body_.size() < kErrorBodyLimit;
  }
  // Events without text count as much as any: an endless stream of them ends.
  read_ += chunk.size();
  if (read_ > bounds_.read_limit) {
    break_off(read_too_much(bounds_.read_limit));
    return false;
  }
  events_.feed(chunk);
  while (auto payload = events_.next_payload()) {
    // The size is checked before the payload is used, so an oversized event adds nothing to the
    // answer even when it arrived whole.
    if (events_.last_event_size() > bounds_.event_limit) {
      break_off(event_too_large(bounds_.event_limit));
      return false;
    }
    take_payload(*payload);
    // Events behind the one that ended the answer are left unread, even if they came in the same
    // chunk.
    if (ended() || broken_off_) return false;
  }
  // The loop above sees only complete events. Without this check, an event whose blank line never
  // comes could grow up to the read limit.
  if (events_.pending().size() > bounds_.event_limit) {
    break_off(event_too_large(bounds_.event_limit));
    return false;
  }
  return true;
}

std::string EventReplyReader::error_body(std::optional<std::string_view> body_failure) const {
  // A body whose reading failed is given as empty, not as a fragment.
  return body_failure ? std::string() : error_body_text(error_body_, secrets_);
}

std::optional<std::string> EventReplyReader::stream_failure(
    std::optional<std::string_view> body_failure, bool end_marked) const {
  // The reader's own reason comes first, since it names the limit that was passed.
  if (broken_off_) return broken_off_;
  if (body_failure) return std::string(*body_failure);
  // A clean close is no proof of a whole answer: a service or proxy that gave
  // up part way closes just as cleanly.
  if (!end_marked) return std::string(kAnswerCut);
  return std::nullopt;
}

void SseAnswerReader::on_head(const HttpHead& head) {
  EventReplyReader::on_head(head);
  log("[API] response status: {} ({}ms to first byte)", status_text(status_),
      elapsed_ms(start_, head.received_at));
}

// Understands two event shapes: those told apart by "type", and chat completions with a "choices"
// array. Payloads that do not parse and events of other shapes are skipped without ending the
// stream.
void SseAnswerReader::take_payload(std::string_view payload) {
  if (payload == "[DONE]") end_marked_ = true;
  if (payload.empty() || payload == "[DONE]") return;
  // Only the paths in kSseFields are kept, so a field read below must also be listed there.
  auto parsed = parse_json_fields(payload, kSseFields);
  if (!parsed) return;
  const JsonValue& event = *parsed;
  const std::string* piece = nullptr;
  const std::string* type = text_at(event, {"type"});
  if (type && *type == "message_stop") {
    end_marked_ = true;
    return;
  }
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
    // Text is taken from the first choice only, but a finish_reason on any choice marks the end.
    // It has to be a string, so the null sent with earlier pieces does not count. There is no
    // return here, so text in the finishing event is still passed on.
    piece = text_at(choices->front(), {"delta", "content"});
    for (const JsonValue& choice : *choices) {
      if (text_at(choice, {"finish_reason"})) end_marked_ = true;
    }
  }
  if (!piece) return;
  // The text so far is never longer than the limit, so the subtraction cannot wrap. A piece that
  // would pass the limit is refused whole, not cut.
  if (piece->size() > kAnswerLimit - full_text_.size()) {
    stream_error_ = std::string(kAnswerTooLong);
    return;
  }
  full_text_ += *piece;
  ++delta_count_;
  sink_.on_delta(*piece);
}

// The order of the checks decides which cause is reported: a bad status first, then an error found
// in the stream, then a broken or unmarked end. Only what passes all three is announced as done.
std::expected<void, std::string> SseAnswerReader::finish(
    std::optional<std::string_view> body_failure) {
  if (!success_status_) {
    const std::string body = error_body(body_failure);
    log("[API] error body: {}", body);
    std::string error = fmt::format("API error ({}): {}", status_text(status_), body);
    sink_.on_error(error);
    return std::unexpected(std::move(error));
  }
  // Comes before the transport check because the reader may have stopped the transfer itself after
  // this error.
  if (stream_error_) {
    sink_.on_error(*stream_error_);
    return std::unexpected(*stream_error_);
  }
  if (const auto failure = stream_failure(body_failure, end_marked_)) {
    log("[API] stream chunk error: {}", *failure);
    return std::unexpected(fmt::format("Stream error: {}", *failure));
  }
  log("[API] stream complete: {} deltas, {} chars, total {}ms", delta_count_, full_text_.size(),
      elapsed_ms(start_));
  sink_.on_done(full_text_);
  return {};
}

// Bytes pass from the client through the handler to the reader, whose pieces are collected in
// joined and handed to the sink after each read. The three objects refer to one another, so their
// order of declaration matters.
std::expected<void, std::string> stream_sse_answer(const HttpClient& client,
                                                   const HttpRequest& request,
                                                   std::string_view provider, AnswerSink& sink,
                                                   Instant start, const ReplyBounds& bounds) {
  JoinedDeltas joined(sink);
  SseAnswerReader reader(joined, start, request.secrets, bounds);
  FlushAfterEachRead handler(reader, joined);
  const auto transfer = client.post(request, handler);
  // A failure while sending means there is no reply to judge, so the reader's finish is not asked.
  // Later failures go through it, because the status and the events already read may tell more.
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

// Masking comes before shortening and escaping: a secret cut at the text limit, or with a
// character escaped, would no longer be found.
std::string error_body_text(std::string_view bytes, const std::vector<std::string>& secrets) {
  Utf8Decoder decoder;
  std::string text = decoder.feed(bytes);
  text += decoder.finish();
  // A service may repeat what it was sent, the key among it.
  for (const std::string& secret : secrets) {
    // An empty text is found at every position, so the loop below would insert asterisks without
    // end.
    if (secret.empty()) continue;
    // The search resumes behind the three asterisks just written; otherwise a secret such as "*"
    // would be found in its own mask forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  std::string out;
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++chars) {
    // Counts characters, not bytes, and an escaped one counts once. The ellipsis appears only when
    // text is left over, so a text of exactly the limit stays as it is.
    if (chars == kErrorTextLimit) {
      out += "\u2026";
      break;
    }
    // The decoder's output is valid UTF-8: the lead byte gives the length.
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
    const auto second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0;
    const bool c0 = length == 1 && (lead < 0x20 || lead == 0x7F);
    const bool c1 = length == 2 && lead == 0xC2 && second <= 0x9F;
    if (lead == '\n') {
      out += "\\n";
    } else if (lead == '\r') {
      out += "\\r";
    } else if (lead == '\t') {
      out += "\\t";
    } else if (c0 || c1) {
      out += fmt::format("\\u{:04X}", c0 ? lead : second);
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace qv
