#pragma once

// Reading the event streams of the model services: framing into "data: "
// payloads, and the answer they carry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/unicode.h"
#include "commands/analysis/answer_sink.h"

namespace qv {

using Instant = std::chrono::steady_clock::time_point;

// Whole milliseconds from `start` to `end`, the remainder dropped.
int64_t elapsed_ms(Instant start, Instant end = std::chrono::steady_clock::now());

// When `buffer` holds a complete event (text up to the first "\n\n"), removes it
// and gives its payload: its first line that begins with "data: ", without those
// six bytes, trimmed of white space; empty when no line begins so. Otherwise gives
// nothing and leaves the buffer as it is.
std::optional<std::string> next_event_payload(std::string& buffer);

// The framing buffer of one stream. Bytes go in as received: a UTF-8 character
// split between chunks is decoded whole, invalid bytes become U+FFFD, and CR and
// CRLF line ends count as LF, so every framing gives the same events.
class EventStream {
 public:
  void feed(std::string_view bytes);
  // The payload of the next complete event, as next_event_payload gives it.
  std::optional<std::string> next_payload();
  // The text after the last complete event (line ends already turned into LF).
  std::string_view pending() const { return std::string_view(buffer_).substr(consumed_); }

 private:
  void compact();

  Utf8Decoder decoder_;
  std::string buffer_;
  size_t consumed_ = 0;  // buffer_ before this offset has been framed already
  size_t scanned_ = 0;   // no "\n\n" starts before this offset
  bool after_cr_ = false;
};

// What the event-stream readers share: a reply outside 2xx is kept whole for its
// error text; a 2xx body is framed into event payloads as it arrives.
class EventReplyReader : public HttpReplyHandler {
 public:
  void on_head(const HttpHead& head) override;
  bool on_body(std::string_view chunk) final;

 protected:
  virtual void take_payload(std::string_view payload) = 0;
  // True once an event has ended the stream: nothing after it is read.
  virtual bool ended() const = 0;

  int status_ = 0;
  bool success_status_ = false;
  std::string error_body_;  // raw bytes of a reply outside 2xx
  EventStream events_;
};

// Reads one streamed answer of "claude", "openai" or "aiand" into a sink, as the
// reply arrives.
class SseAnswerReader final : public EventReplyReader {
 public:
  SseAnswerReader(AnswerSink& sink, Instant start) : sink_(sink), start_(start) {}

  void on_head(const HttpHead& head) override;

  // Ends the answer once the transfer is over. `body_failure` is the transport's
  // description when the body broke off.
  std::expected<void, std::string> finish(std::optional<std::string_view> body_failure);

 private:
  void take_payload(std::string_view payload) override;
  bool ended() const override { return stream_error_.has_value(); }

  AnswerSink& sink_;
  Instant start_;
  std::string full_text_;
  uint64_t delta_count_ = 0;
  std::optional<std::string> stream_error_;  // an "error" event ended the stream
};

// Sends a streamed request of `provider` and forwards its answer to `sink`.
std::expected<void, std::string> stream_sse_answer(const HttpClient& client,
                                                   const HttpRequest& request,
                                                   std::string_view provider, AnswerSink& sink,
                                                   Instant start);

// Logs a request that could not be sent and gives the analysis's error text.
std::string request_failed(std::string_view provider, std::string_view description);

// A body read as text: invalid UTF-8 becomes U+FFFD.
std::string body_text(std::string_view bytes);

}  // namespace qv
