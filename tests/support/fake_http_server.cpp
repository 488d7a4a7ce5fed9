/*
 * Plays a scripted HTTP server on the loopback address for client tests. One background thread
 * takes connections one at a time, records the request and answers it with the next reply in the
 * queue, in the pieces and with the ending the script asks for. Tests queue replies, read back
 * what was received and sent, and may hold a gated reply until they call release(); this shared
 * state is guarded by one mutex. A pipe wakes the thread out of its polls when the server is
 * destroyed. Two further classes stand for ports that never answer and ports that refuse.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "base/http_client.h"

namespace qv::test {
namespace {

// Binds a TCP socket to the loopback address and reports its port. It does not listen yet:
// RefusingPort depends on that, and the other callers call listen themselves.
UniqueFd loopback_socket(uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, so that tests running side by side do not collide.
  // getsockname below finds out which it was.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Compares header names without regard to ASCII letter case, as HTTP asks, and without depending
// on the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Ends after the last header line. The caller adds the empty line that closes the head.
std::string head_text(int status, const HeaderPairs& headers) {
  std::string reason(reason_phrase(status));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason.empty() ? "Status" : reason);
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out;
}

}  // namespace

// Gives the first header of that name; a repeated one is found only in `headers`.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Sends the bytes as given, with no head added. Each split is an offset into `bytes` at which
// send_reply starts a new write.
ScriptedReply ScriptedReply::raw(std::string bytes, std::vector<size_t> splits) {
  ScriptedReply reply;
  reply.bytes = std::move(bytes);
  reply.splits = std::move(splits);
  return reply;
}

ScriptedReply ScriptedReply::whole(int status, std::string_view body, HeaderPairs headers) {
  // Added after the caller's headers, so a caller should not pass a content-length of its own.
  headers.emplace_back("content-length", std::to_string(body.size()));
  headers.emplace_back("connection", "close");
  ScriptedReply reply;
  reply.bytes = head_text(status, headers) + "\r\n" + std::string(body);
  return reply;
}

// Each entry of `body_splits` is an offset into the body where one chunk ends. "abcdef" with {2}
// gives the chunks "2\r\nab\r\n" and "4\r\ncdef\r\n". With the head and the closing chunk that
// makes four separate writes.
ScriptedReply ScriptedReply::chunked(int status, std::string_view body,
                                     std::vector<size_t> body_splits, HeaderPairs headers) {
  headers.emplace_back("transfer-encoding", "chunked");
  headers.emplace_back("connection", "close");
  ScriptedReply reply;
  reply.bytes = head_text(status, headers) + "\r\n";
  // The end of the body is a cut as well, so that the last piece is not lost. For an empty body it
  // is skipped below and no data chunk is written.
  body_splits.push_back(body.size());
  size_t from = 0;
  for (const size_t to : body_splits) {
    if (to <= from || to > body.size()) continue;  // an empty chunk would end the body
    // Marks where this chunk begins, so that send_reply puts it in a write of its own.
    reply.splits.push_back(reply.bytes.size());
    reply.bytes += fmt::format("{:x}\r\n", to - from);
    reply.bytes.append(body.substr(from, to - from));
    reply.bytes += "\r\n";
    from = to;
  }
  reply.splits.push_back(reply.bytes.size());
  reply.bytes += "0\r\n\r\n";
  return reply;
}

// Describes a very long body without holding it in memory: the start goes out as an ordinary
// chunk, then `unit` is repeated `count` times by send_filler.
ScriptedReply ScriptedReply::long_chunked(int status, std::string_view start, std::string unit,
                                          uint64_t count, HeaderPairs headers) {
  ScriptedReply reply = chunked(status, start, {}, std::move(headers));
  // The closing chunk would end the body before the filler. It goes into `tail` instead, which is
  // sent last.
  reply.drop_closing_chunk();
  reply.filler = std::move(unit);
  reply.filler_count = count;
  reply.filler_chunked = true;
  reply.tail = "0\r\n\r\n";
  return reply;
}

ScriptedReply ScriptedReply::silent() {
  ScriptedReply reply;
  reply.stall = true;
  return reply;
}

// Leaves a chunked body unfinished, so that the client can tell a broken answer from a complete
// one. The closing chunk is in `tail` for a long reply and at the end of `bytes` for a short one.
void ScriptedReply::drop_closing_chunk() {
  const std::string_view end = "0\r\n\r\n";
  if (tail.ends_with(end)) {
    tail.resize(tail.size() - end.size());
  } else if (filler_count == 0 && bytes.ends_with(end)) {
    bytes.resize(bytes.size() - end.size());
    // The cut before the closing chunk now falls at the very end of the bytes and has nothing
    // after it.
    if (!splits.empty() && splits.back() >= bytes.size()) splits.pop_back();
  }
}

ScriptedReply& ScriptedReply::then_reset() {
  drop_closing_chunk();
  reset = true;
  return *this;
}

ScriptedReply& ScriptedReply::then_stall() {
  drop_closing_chunk();
  stall = true;
  return *this;
}

// The socket listens and the pipe exists before the thread starts, since serve() polls both. A
// client can connect as soon as the constructor returns.
FakeHttpServer::FakeHttpServer() {
  listener_ = loopback_socket(port_);
  if (::listen(listener_.get(), 16) != 0) throw std::runtime_error("listen failed");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  wake_read_.reset(pipe_fds[0]);
  wake_write_.reset(pipe_fds[1]);
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  // The byte is never read from the pipe, so each later poll sees it too and every nested wait
  // ends in turn.
  const char stop = 'x';
  (void)!::write(wake_write_.get(), &stop, 1);
  thread_.join();
}

std::string FakeHttpServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

void FakeHttpServer::add_reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHttpServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Waits up to five seconds for `count` replies to be finished or broken off, then returns what
// there is, which may be fewer.
std::vector<SentReply> FakeHttpServer::sent(size_t count) const {
  std::unique_lock lock(mutex_);
  sent_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
  return sent_;
}

// Lets a gated reply make one more write. The count returns to 0 with each request, so a release
// made before the request has been read is lost.
void FakeHttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    ++released_;
  }
  released_cv_.notify_all();
}

// Goes on after five seconds even without a release, so a forgotten one delays the reply but does
// not hang the test.
void FakeHttpServer::wait_released(int count) {
  std::unique_lock lock(mutex_);
  released_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ >= count; });
}

// True when `fd` has bytes; false when the server is being stopped.
bool FakeHttpServer::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The pipe is looked at first, so a stop wins even when `fd` is ready as well.
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    // Any event counts, including a hang-up or an error: the recv that follows then reports it.
    if (fds[0].revents) return true;
  }
}

// True when `fd` takes bytes; false when the server is being stopped.
bool FakeHttpServer::wait_writable(int fd) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_read_.get(), POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

// False when the client has gone (or the server is being stopped) before all
// of `bytes` went out.
bool FakeHttpServer::send_all(int fd, std::string_view bytes, uint64_t& sent) {
  while (!bytes.empty()) {
    if (!wait_writable(fd)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would kill the
    // test program. MSG_DONTWAIT keeps a full buffer from blocking here, where a stop could not be
    // noticed.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // send may take only part of the bytes. The rest goes round again, and the counters hold what
    // the kernel really accepted.
    bytes.remove_prefix(static_cast<size_t>(n));
    sent += static_cast<uint64_t>(n);
    bytes_sent_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool FakeHttpServer::send_filler(int fd, const ScriptedReply& reply, uint64_t& sent) {
  if (reply.filler_count == 0 || reply.filler.empty()) return true;
  // Groups units into writes of up to 64 KiB: a 10-byte unit goes 6,553 at a time. A unit larger
  // than that is sent singly.
  const uint64_t per_write = std::max<uint64_t>(1, (64 * 1024) / reply.filler.size());
  std::string block;
  for (uint64_t i = 0; i < per_write; ++i) block += reply.filler;
  for (uint64_t left = reply.filler_count; left > 0;) {
    const uint64_t units = std::min(left, per_write);
    // The last write takes only the units left over, a shorter piece from the front of the same
    // block.
    const std::string_view data = std::string_view(block).substr(0, units * reply.filler.size());
    // Each block becomes one chunk: its size in hexadecimal, the data and a line end.
    if (reply.filler_chunked) {
      if (!send_all(fd, fmt::format("{:x}\r\n", data.size()), sent) || !send_all(fd, data, sent) ||
          !send_all(fd, "\r\n", sent)) {
        return false;
      }
    } else if (!send_all(fd, data, sent)) {
      return false;
    }
    left -= units;
  }
  return true;
}

// Reads and drops whatever the client sends until it closes the connection.
void FakeHttpServer::wait_until_closed(int fd) {
  char sink[4096];
  while (wait_readable(fd)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

// Handles one connection to its end before it accepts the next. A stalled reply therefore keeps
// later clients waiting until its own client closes.
void FakeHttpServer::serve() {
  while (wait_readable(listener_.get())) {
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    handle(std::move(connection));
  }
}

// Reads one request, with a body only as long as its content-length says. Gives nothing when the
// connection ends or the server stops before the request is complete.
std::optional<RecordedRequest> FakeHttpServer::read_request(int fd) {
  std::string data;
  char buf[16384];
  auto read_more = [&]() {
    if (!wait_readable(fd)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    return true;
  };
  size_t head_end;
  // The head may arrive in several pieces, so the search for the empty line starts afresh on all
  // the data after each read.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return std::nullopt;
  }
  RecordedRequest request;
  const std::string_view head = std::string_view(data).substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const size_t space1 = request_line.find(' ');
  const size_t space2 = request_line.find(' ', space1 + 1);
  request.method = std::string(request_line.substr(0, space1));
  request.target = std::string(request_line.substr(space1 + 1, space2 - space1 - 1));
  size_t content_length = 0;
  // line_end is the end of the line before. For the last header no further line end is found, so
  // the line runs to the end of the head and the loop stops after it.
  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    if (same_name(line.substr(0, colon), "content-length")) {
      content_length = std::stoul(std::string(value));
    }
  }
  // Skips the four bytes of the empty line. Part of the body may have come in with the head, so
  // only the remainder is read.
  const size_t body_start = head_end + 4;
  while (data.size() - body_start < content_length) {
    if (!read_more()) return std::nullopt;
  }
  request.body = data.substr(body_start, content_length);
  return request;
}

void FakeHttpServer::handle(UniqueFd connection) {
  const int fd = connection.get();
  // Without TCP_NODELAY the kernel could hold back small writes and join them, and the client
  // would not see the scripted pieces.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto request = read_request(fd);
  // A connection closed before a complete request uses up no reply and is not recorded, though it
  // does count in connection_count().
  if (!request) return;
  std::optional<ScriptedReply> reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    // A gated reply counts its releases from here.
    released_ = 0;
  }
  // An unexpected request gets an error at once, so that the client does not wait for an answer
  // nobody scripted.
  if (!reply) reply = ScriptedReply::whole(500, "no scripted reply\n", {});

  uint64_t sent = 0;
  const bool whole = send_reply(fd, *reply, sent);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the stall or the reset is played out, so sent() need not wait for the
    // connection to close. `whole` is false when the client left early.
    sent_.push_back({sent, whole});
  }
  sent_cv_.notify_all();
  if (!whole) return;
  if (reply->stall) {
    wait_until_closed(fd);
    return;
  }
  if (reply->reset) {
    // Let the client take in what was sent before the reset discards it.
    std::this_thread::sleep_for(reply->pause);
    // Lingering for zero seconds makes the close send a reset instead of an orderly end. The close
    // comes when `connection` goes out of scope on return.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // Wait for the client to close so that it never sees a reset.
  char sink[256];
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  // Ends when the client closes, after two seconds without anything from it, or when the server is
  // stopped.
  while (::poll(fds, 2, 2000) > 0 && !(fds[1].revents & POLLIN) &&
         ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

// Sends the bytes piece by piece, cut at the splits, then the filler and the tail. Cuts that do
// not move forward or lie past the end are skipped.
bool FakeHttpServer::send_reply(int fd, const ScriptedReply& reply, uint64_t& sent) {
  std::vector<size_t> cuts = reply.splits;
  cuts.push_back(reply.bytes.size());
  size_t from = 0;
  int writes = 0;
  for (const size_t to : cuts) {
    if (to <= from || to > reply.bytes.size()) continue;
    // The first two writes are free, for a chunked reply the head and the first chunk. The third
    // waits for one release, the fourth for two.
    if (reply.gated && writes >= 2) wait_released(writes - 1);
    // The pause stands between writes, not before the first.
    if (from > 0) std::this_thread::sleep_for(reply.pause);
    ++writes;
    if (!send_all(fd, std::string_view(reply.bytes).substr(from, to - from), sent)) return false;
    from = to;
  }
  return send_filler(fd, reply, sent) && send_all(fd, reply.tail, sent);
}

UnansweredPort::UnansweredPort() {
  listener_ = loopback_socket(port_);
  // A backlog of 0 keeps the queue as short as the kernel allows, so two connections are enough to
  // fill it.
  if (::listen(listener_.get(), 0) != 0) throw std::runtime_error("listen failed");
  // Connections that are never accepted fill the queue; the kernel then drops
  // every further handshake.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, so that connect returns at once instead of waiting on a full queue.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) throw std::runtime_error("socket failed");
    (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Kept so that the sockets stay open for as long as this object lives.
    queued_.push_back(std::move(fd));
  }
  // Let the queued handshakes complete before a test connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string UnansweredPort::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

RefusingPort::RefusingPort() {
  // Bound but not listening: connections are refused, and no other test can take
  // the port meanwhile.
  socket_ = loopback_socket(port_);
}

std::string RefusingPort::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

}  // namespace qv::test
