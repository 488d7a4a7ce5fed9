#pragma once

// Reading the event streams of the model services: framing into "data: "
// payloads, and the answer they carry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/unicode.h"
#include "commands/analysis/answer_sink.h"

namespace qv {

using Instant = std::chrono::steady_clock::time_point;

// What a reply may make us hold, whatever the service sends. An error body is
// read only this far; the connection is dropped after it.
inline constexpr size_t kErrorBodyLimit = 64 * 1024;
// Characters of an error body that go into its error text and log line.
inline constexpr size_t kErrorTextLimit = 1000;
// One event, complete or not, in bytes.
inline constexpr size_t kEventLimit = 16 * 1024 * 1024;

// Descriptions of the stream errors of our own making ("Stream error: {}").
inline constexpr std::string_view kEventTooLarge = "an event is larger than 16 MiB";
inline constexpr std::string_view kAnswerCut = "the answer ended before it was complete";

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
  // The length of the event whose payload next_payload gave last.
  size_t last_event_size() const { return last_event_size_; }

 private:
  void compact();

  Utf8Decoder decoder_;
  std::string buffer_;
  size_t consumed_ = 0;  // buffer_ before this offset has been framed already
  size_t scanned_ = 0;   // no "\n\n" starts before this offset
  size_t last_event_size_ = 0;
  bool after_cr_ = false;
};

// What the event-stream readers share: a reply outside 2xx is kept up to
// kErrorBodyLimit for its error text; a 2xx body is framed into event payloads
// as it arrives, and an event past kEventLimit breaks the stream off.
class EventReplyReader : public HttpReplyHandler {
 public:
  // `secrets` never show in the error body's text.
  explicit EventReplyReader(std::vector<std::string> secrets = {}) : secrets_(std::move(secrets)) {}

  void on_head(const HttpHead& head) override;
  bool on_body(std::string_view chunk) final;

 protected:
  virtual void take_payload(std::string_view payload) = 0;
  // True once an event has ended the stream: nothing after it is read.
  virtual bool ended() const = 0;

  // Stops reading: the stream fails with `description`.
  void break_off(std::string_view description) { broken_off_ = std::string(description); }
  // The error body for texts and logs (see error_body_text); empty when it
  // broke off.
  std::string error_body(std::optional<std::string_view> body_failure) const;
  // Why a 2xx stream that no event ended failed, if it did: broken off, broken
  // by the transport, or closed before the service marked the answer's end.
  std::optional<std::string> stream_failure(std::optional<std::string_view> body_failure,
                                            bool end_marked) const;

  int status_ = 0;
  bool success_status_ = false;
  EventStream events_;

 private:
  std::string error_body_;  // raw bytes of a reply outside 2xx
  std::vector<std::string> secrets_;
  std::optional<std::string> broken_off_;
};

// Reads one streamed answer of "claude", "openai" or "aiand" into a sink, as the
// reply arrives.
class SseAnswerReader final : public EventReplyReader {
 public:
  SseAnswerReader(AnswerSink& sink, Instant start, std::vector<std::string> secrets = {})
      : EventReplyReader(std::move(secrets)), sink_(sink), start_(start) {}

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
  // The service marked the end of its answer ("message_stop", "[DONE]" or a
  // choice's finish_reason).
  bool end_marked_ = false;
  // An "error" event, or a piece past kAnswerLimit, ended the stream: the page
  // is told, and the analysis fails with the same text.
  std::optional<std::string> stream_error_;
};

// Sends a streamed request of `provider` and forwards its answer to `sink`.
std::expected<void, std::string> stream_sse_answer(const HttpClient& client,
                                                   const HttpRequest& request,
                                                   std::string_view provider, AnswerSink& sink,
                                                   Instant start);

// Logs a request that could not be sent and gives the analysis's error text.
std::string request_failed(std::string_view provider, std::string_view description);

// An error body as error texts and log lines carry it: read as UTF-8 (invalid
// sequences become U+FFFD), every secret in it written "***", its first
// kErrorTextLimit characters ("…" marks a cut), control characters escaped so
// that it stays on one line.
std::string error_body_text(std::string_view bytes, const std::vector<std::string>& secrets = {});

}  // namespace qv
