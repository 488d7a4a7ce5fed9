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

// What one answer may make us read and hold. No real answer comes near: its
// text is at most kAnswerLimit (1 MiB), which takes at most 6 MiB as escaped
// JSON in one event, and a few thousand tokens of events around it.
// One event, complete or not, or a whole reply that is not streamed (Gemini's).
inline constexpr size_t kEventLimit = 8 * 1024 * 1024;
// Every byte of a reply, events without text, pings and comments included.
inline constexpr uint64_t kReadLimit = uint64_t{256} * 1024 * 1024;
// From the start of connecting to the end of the answer.
inline constexpr std::chrono::milliseconds kAnswerDeadline = std::chrono::minutes(10);

struct ReplyBounds {
  size_t event_limit = kEventLimit;
  uint64_t read_limit = kReadLimit;
  std::chrono::milliseconds deadline = kAnswerDeadline;
};

// "8 MiB", "64 KiB" or "100 bytes".
std::string byte_size_text(uint64_t bytes);
// Descriptions of the stream errors of our own making ("Stream error: {}").
std::string event_too_large(size_t event_limit);  // "an event is larger than 8 MiB"
std::string read_too_much(uint64_t read_limit);   // "the service sent more than 256 MiB"
inline constexpr std::string_view kAnswerCut = "the answer ended before it was complete";

// The client of one analysis: its silence time-out and the answer's deadline.
std::expected<HttpClient, std::string> answer_client(std::optional<std::string> user_agent,
                                                     std::chrono::milliseconds idle_timeout,
                                                     const ReplyBounds& bounds);

// Joins the pieces handed over between two flushes into one: a page takes one
// message for all the events of one read, however many there were. Done and
// error flush first; an empty join is not sent.
class JoinedDeltas final : public AnswerSink {
 public:
  explicit JoinedDeltas(AnswerSink& out) : out_(out) {}
  void on_delta(std::string_view text) override { pending_ += text; }
  void on_done(std::string_view full_text) override;
  void on_error(std::string_view message) override;
  void flush();

 private:
  AnswerSink& out_;
  std::string pending_;
};

// Hands each piece of a reply to `reader`, then flushes `joined`.
class FlushAfterEachRead final : public HttpReplyHandler {
 public:
  FlushAfterEachRead(HttpReplyHandler& reader, JoinedDeltas& joined)
      : reader_(reader), joined_(joined) {}
  void on_head(const HttpHead& head) override { reader_.on_head(head); }
  bool on_body(std::string_view chunk) override {
    const bool more = reader_.on_body(chunk);
    joined_.flush();
    return more;
  }

 private:
  HttpReplyHandler& reader_;
  JoinedDeltas& joined_;
};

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
// as it arrives, and an event past its bound, or a body past its own, breaks
// the stream off.
class EventReplyReader : public HttpReplyHandler {
 public:
  // `secrets` never show in the error body's text.
  explicit EventReplyReader(std::vector<std::string> secrets = {}, ReplyBounds bounds = {})
      : secrets_(std::move(secrets)), bounds_(bounds) {}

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
  ReplyBounds bounds_;
  uint64_t read_ = 0;  // bytes of a 2xx body
  std::optional<std::string> broken_off_;
};

// Reads one streamed answer of "claude", "openai" or "aiand" into a sink, as the
// reply arrives.
class SseAnswerReader final : public EventReplyReader {
 public:
  SseAnswerReader(AnswerSink& sink, Instant start, std::vector<std::string> secrets = {},
                  ReplyBounds bounds = {})
      : EventReplyReader(std::move(secrets), bounds), sink_(sink), start_(start) {}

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

// Sends a streamed request of `provider` and forwards its answer to `sink`,
// the pieces of each read joined into one.
std::expected<void, std::string> stream_sse_answer(const HttpClient& client,
                                                   const HttpRequest& request,
                                                   std::string_view provider, AnswerSink& sink,
                                                   Instant start, const ReplyBounds& bounds = {});

// Logs a request that could not be sent and gives the analysis's error text.
std::string request_failed(std::string_view provider, std::string_view description);

// An error body as error texts and log lines carry it: read as UTF-8 (invalid
// sequences become U+FFFD), every secret in it written "***", its first
// kErrorTextLimit characters ("…" marks a cut), control characters escaped so
// that it stays on one line.
std::string error_body_text(std::string_view bytes, const std::vector<std::string>& secrets = {});

}  // namespace qv
