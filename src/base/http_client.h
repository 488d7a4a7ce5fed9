#pragma once

// HTTP over libcurl for the outside services. One easy handle per request,
// redirects not followed, TLS checks on. The one time-out is for silence: a
// connection that brings no byte for a while is given up; a caller may also
// give a whole transfer a deadline. Failure descriptions come from curl's error codes
// alone, so they never carry the request's address (a Gemini address holds
// the key).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  // Sent in this order. A value holding a control character is refused before
  // anything is sent.
  std::vector<HttpHeader> headers;
  std::string body;
  // What the request carries that no error text or log line may show (keys,
  // tokens), as it may come back inside a reply.
  std::vector<std::string> secrets{};
};

// The reply's head, reported once before any body byte.
struct HttpHead {
  int status = 0;
  std::chrono::steady_clock::time_point received_at;
  // From the start of the send to the arrival of the head.
  std::chrono::nanoseconds time_to_first_byte{0};
};

// Receives one reply as it arrives.
class HttpReplyHandler {
 public:
  virtual ~HttpReplyHandler() = default;
  virtual void on_head(const HttpHead& head) = 0;
  // One piece of the body as received. Returning false stops the transfer; that
  // is not a failure.
  virtual bool on_body(std::string_view chunk) = 0;
};

struct HttpFailure {
  enum class Stage {
    kSend,  // nothing of a reply arrived: no connection, name lookup, TLS, refused header...
    kBody,  // the head arrived, the body broke off
  };
  Stage stage = Stage::kSend;
  std::string description;
};

// How long a connection may stay silent: from the start of connecting to the
// reply's head, and between any two pieces after it.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(300);

struct HttpClientOptions {
  // No User-Agent header when unset.
  std::optional<std::string> user_agent{};
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  // The longest a transfer may take in all, connecting included; none when unset.
  std::optional<std::chrono::milliseconds> deadline{};
};

// The failure description of a connection that stayed silent for `idle_timeout`:
// "time-out: no data received for 300 s".
std::string idle_timeout_description(std::chrono::milliseconds idle_timeout);

// The failure description of a transfer past its deadline:
// "time-out: the reply took longer than 600 s".
std::string deadline_description(std::chrono::milliseconds deadline);

// The failure description of a transfer ended by a stop request.
inline constexpr std::string_view kTransferStopped = "the transfer was stopped";

class HttpClient {
 public:
  // Fails only when the HTTP library cannot be initialised.
  static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

  // Sends a POST and hands the reply to `handler` as it arrives. Blocks until the
  // body ends, the handler stops it, or the transfer fails; a request on the
  // thread's current stop token (base/stop_scope.h) fails it at once.
  std::expected<void, HttpFailure> post(const HttpRequest& request,
                                        HttpReplyHandler& handler) const;

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// The standard reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(int status);

// "200 OK", "401 Unauthorized"; the bare code when there is no standard phrase.
std::string status_text(int status);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~),
// for a value in a query.
std::string percent_encode(std::string_view text);

}  // namespace qv
