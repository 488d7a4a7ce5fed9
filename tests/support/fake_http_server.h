#pragma once

// An HTTP server on 127.0.0.1 for tests: it answers each connection with the next
// scripted reply, sent piece by piece with pauses, and records what it was asked.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace qv::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // path and query as sent
  HeaderPairs headers;  // in the order received
  std::string body;
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// The bytes of one reply and how they go out.
struct ScriptedReply {
  std::string bytes;
  // Offsets into `bytes` where a new write starts, after a pause.
  std::vector<size_t> splits;
  std::chrono::milliseconds pause{15};
  // Reset the connection (RST) after the last byte instead of closing it.
  bool reset = false;
  // From the third write on, each write waits for one more call of
  // FakeHttpServer::release() (or 5 s), so that a test can prove that the client
  // handed a piece over before the next one was even sent.
  bool gated = false;
  // Sent right after `bytes`, in large writes without pauses: `filler_count`
  // copies of `filler`, made as they go, so that a test can send far more than
  // it could hold. Each write of them is one HTTP chunk when `filler_chunked`.
  std::string filler;
  uint64_t filler_count = 0;
  bool filler_chunked = false;
  // Sent after the filler.
  std::string tail;
  // After the last byte the connection stays open and silent until the client
  // closes it.
  bool stall = false;

  // Exactly these bytes, split at offsets of `bytes`.
  static ScriptedReply raw(std::string bytes, std::vector<size_t> splits = {});
  // A reply with Content-Length, sent in one write.
  static ScriptedReply whole(int status, std::string_view body,
                             HeaderPairs headers = {{"content-type", "application/json"}});
  // A chunked reply: the body is cut at `body_splits` (offsets into the body) and
  // each piece is one HTTP chunk in its own write.
  static ScriptedReply chunked(int status, std::string_view body,
                               std::vector<size_t> body_splits = {},
                               HeaderPairs headers = {{"content-type", "text/event-stream"}});
  // A chunked reply whose body is `start`, then `count` copies of `unit`, then
  // the closing chunk.
  static ScriptedReply long_chunked(int status, std::string_view start, std::string unit,
                                    uint64_t count,
                                    HeaderPairs headers = {{"content-type", "text/event-stream"}});
  // Reads the request and never answers.
  static ScriptedReply silent();
  // The body breaks off: the connection is reset after the pieces, without the
  // closing chunk.
  ScriptedReply& then_reset();
  // The body stops part way: no closing chunk, the connection held open and silent.
  ScriptedReply& then_stall();

 private:
  void drop_closing_chunk();
};

// What went out for one reply.
struct SentReply {
  uint64_t bytes = 0;
  // Every scripted byte went out; false when the client closed first.
  bool whole = false;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Replies are used in the order given, one per connection; with none left the
  // server answers 500.
  void add_reply(ScriptedReply reply);

  std::vector<RecordedRequest> requests() const;
  int connection_count() const;
  // One entry per reply whose sending has ended, in order, once there are
  // `count` of them (or after 5 s).
  std::vector<SentReply> sent(size_t count = 0) const;

  // Bytes written so far over all replies, those still being sent included.
  uint64_t bytes_sent() const { return bytes_sent_; }

  // Lets a gated reply send its next write.
  void release();

 private:
  void serve();
  void handle(UniqueFd connection);
  std::optional<RecordedRequest> read_request(int fd);
  bool wait_readable(int fd);
  bool wait_writable(int fd);
  bool send_all(int fd, std::string_view bytes, uint64_t& sent);
  bool send_filler(int fd, const ScriptedReply& reply, uint64_t& sent);
  bool send_reply(int fd, const ScriptedReply& reply, uint64_t& sent);
  void wait_until_closed(int fd);
  void wait_released(int count);

  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<SentReply> sent_;
  int connections_ = 0;
  int released_ = 0;
  std::atomic<uint64_t> bytes_sent_{0};
  std::condition_variable released_cv_;
  mutable std::condition_variable sent_cv_;
  std::thread thread_;
};

// A port on 127.0.0.1 where a connection is never completed: its queue of
// pending connections is kept full, so a new one waits in its handshake.
class UnansweredPort {
 public:
  UnansweredPort();
  std::string base_url() const;

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> queued_;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that refuses connections while this object lives.
class RefusingPort {
 public:
  RefusingPort();
  uint16_t port() const { return port_; }
  std::string base_url() const;

 private:
  UniqueFd socket_;
  uint16_t port_ = 0;
};

}  // namespace qv::test
