/*
 * Sends one POST through libcurl, passes the reply to the caller's handler piece by piece, and
 * supplies the texts and query encoding that go with it. post() checks and builds the header
 * lines, sets up an easy handle, and gives curl a Transfer as the user data of its callbacks.
 * Those callbacks record in the Transfer why they ended a run and then return the value that makes
 * curl give up. Afterwards post() combines curl's result code with those records into success, a
 * rethrown handler exception or an HttpFailure.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/stop_scope.h"
#include "base/stoppable_transfer.h"

namespace qv {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Frees the whole chain from the node it is given, so the pointer must hold the first node.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Concurrent first callers wait for a single curl_global_init. Its result is kept for the life of
// the process, so a failed initialisation is not tried again and later calls return false too.
bool init_library() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// curl's own sockets lack close-on-exec; a connection is ours alone.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Setting the flag in the socket() call leaves no moment in which a fork and exec on another
  // thread could inherit the descriptor. A failed call gives -1, which is curl's CURL_SOCKET_BAD.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Covers CR and LF, so a header value cannot start another header line; a tab (0x09) is refused as
// well. Bytes from 0x80 up pass, which lets UTF-8 through.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The characters HTTP allows in a header name. Space and colon are not among them, and the
// explicit ranges keep the answer independent of the locale.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// HTTP header names ignore case, so a caller's "accept" counts as "Accept" and keeps header_lines
// from adding its own line for it.
bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (equals_ignoring_case(header.name, name)) return true;
  }
  return false;
}

// The header lines for curl, or the reason they cannot be sent. Header values are
// never part of the reason: they may be keys.
std::expected<HeaderList, std::string> header_lines(const HttpRequest& request) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    // curl_slist_append copies the line and returns the head of the list, which is the same node
    // as before unless the list was empty. Ownership is therefore released before reset(), which
    // would otherwise free the very chain it was handed. On failure the result is null and `list`
    // still owns the old chain.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& header : request.headers) {
    if (header.name.empty()) return std::unexpected("invalid header name: empty");
    for (const char c : header.name) {
      if (!is_token_char(static_cast<unsigned char>(c))) {
        return std::unexpected("invalid header name");
      }
    }
    // The name has passed the token check by now, so it can be quoted in the error text.
    for (const char c : header.value) {
      if (is_control(static_cast<unsigned char>(c))) {
        return std::unexpected(
            fmt::format("invalid header value for {}: control character", header.name));
      }
    }
    // curl drops a header written "name:" with nothing after it; "name;" sends it empty.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return std::unexpected("out of memory");
  }
  // Only what the caller asked for: no default Accept or form Content-Type, and
  // never "Expect: 100-continue", which would hold large bodies back.
  if (!has_header(request, "Accept") && !append("Accept:")) {
    return std::unexpected("out of memory");
  }
  // A line with a name, a colon and no value tells curl to leave out the header it would add by
  // itself. For a POST that would be application/x-www-form-urlencoded.
  if (!has_header(request, "Content-Type") && !append("Content-Type:")) {
    return std::unexpected("out of memory");
  }
  if (!append("Expect:")) return std::unexpected("out of memory");
  return list;
}

// State of one transfer, shared with curl's callbacks.
class Transfer {
 public:
  // The clock for the deadline and for the time to first byte starts here, so post() creates the
  // Transfer before it sets options or connects.
  Transfer(CURL* handle, HttpReplyHandler& handler, std::chrono::milliseconds idle_timeout,
           std::optional<std::chrono::milliseconds> deadline)
      : handle_(handle),
        handler_(handler),
        idle_timeout_(idle_timeout),
        deadline_(deadline),
        started_(std::chrono::steady_clock::now()),
        last_activity_(started_) {}

  // curl hands over size * count bytes without a terminating zero, hence the string_view with a
  // length. Returning any other number than that length makes curl stop with CURLE_WRITE_ERROR.
  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->on_header_line(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->on_body(std::string_view(data, size * count));
  }
  // curl calls this at least once a second while it waits, so silence is seen
  // whatever the transfer is waiting for.
  static int progress_callback(void* self, curl_off_t, curl_off_t received, curl_off_t,
                               curl_off_t sent) {
    // A non-zero return makes curl end with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<Transfer*>(self)->on_progress(received, sent) ? 0 : 1;
  }

  // Reports the head when curl finished without a blank header line to tell it.
  void finish_head() {
    if (!head_sent_) report_head();
  }

  bool head_sent() const { return head_sent_; }
  bool stopped() const { return stopped_; }
  bool timed_out() const { return timed_out_; }
  bool overdue() const { return overdue_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  // False once the connection has been silent for the idle time-out, or the
  // transfer has run past its deadline.
  bool on_progress(curl_off_t received, curl_off_t sent) {
    const auto now = std::chrono::steady_clock::now();
    // Checked before activity, so a reply that keeps trickling in still ends. The deadline is not
    // given to curl, so it is noticed at the next progress call rather than at the exact moment.
    if (deadline_ && now - started_ >= *deadline_) {
      overdue_ = true;
      return false;
    }
    // Both counters are running totals, so a change in either means bytes moved, and a long upload
    // counts as activity. With a 300 s limit and the last activity at 10 s, calls before 310 s
    // continue and the first one from 310 s on gives up.
    if (received != received_ || sent != sent_) {
      received_ = received;
      sent_ = sent;
      last_activity_ = now;
    }
    if (now - last_activity_ < idle_timeout_) return true;
    timed_out_ = true;
    return false;
  }

  size_t on_header_line(std::string_view line) {
    last_activity_ = std::chrono::steady_clock::now();
    // Interim replies (1xx) end with a blank line too; only a final status counts.
    // Trailers after the body come here as well and are ignored.
    if (head_sent_ || (line != "\r\n" && line != "\n")) return line.size();
    // The code is that of the latest status line. For a 103 followed by a 200, the first blank
    // line reads 103 and is passed over, and the second reads 200 and reports the head. A proxy's
    // reply to CONNECT does not reach this point, because post() suppresses those headers.
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();
    return report_head() ? line.size() : 0;
  }

  size_t on_body(std::string_view chunk) {
    last_activity_ = std::chrono::steady_clock::now();
    // Guarantees on_head before the first on_body even if no blank header line was seen.
    if (!head_sent_ && !report_head()) return 0;
    try {
      if (handler_.on_body(chunk)) return chunk.size();
      // A handler's wish to stop and a handler's exception both return 0 to curl; this flag is
      // what lets post() treat the first as success.
      stopped_ = true;
    } catch (...) {
      failure_ = std::current_exception();
    }
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }

  bool report_head() {
    // Set before the handler runs, so an on_head that throws is not called a second time.
    head_sent_ = true;
    HttpHead head;
    long code = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    head.received_at = std::chrono::steady_clock::now();
    head.time_to_first_byte = head.received_at - started_;
    try {
      handler_.on_head(head);
      return true;
    } catch (...) {
      // An exception must not unwind through curl's C frames, so it is kept here and post()
      // rethrows it once curl has returned.
      failure_ = std::current_exception();
      return false;
    }
  }

  // Borrowed: post() owns the handle.
  CURL* handle_;
  HttpReplyHandler& handler_;
  std::chrono::milliseconds idle_timeout_;
  std::optional<std::chrono::milliseconds> deadline_;
  // Must stay declared before last_activity_, which is initialised from it; members are
  // initialised in declaration order.
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t received_ = 0;
  curl_off_t sent_ = 0;
  bool head_sent_ = false;
  bool stopped_ = false;
  bool timed_out_ = false;
  bool overdue_ = false;
  std::exception_ptr failure_;
};

HttpFailure send_failure(std::string description) {
  return HttpFailure{HttpFailure::Stage::kSend, std::move(description)};
}

}  // namespace

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  if (!init_library()) return std::unexpected("the HTTP library could not be initialised");
  return HttpClient(std::move(options));
}

std::expected<void, HttpFailure> HttpClient::post(const HttpRequest& request,
                                                  HttpReplyHandler& handler) const {
  // Declared before the handle so that it is destroyed after it: curl keeps a pointer to the list,
  // not a copy.
  auto headers = header_lines(request);
  if (!headers) return std::unexpected(send_failure(std::move(headers.error())));

  const EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(send_failure("could not create a request handle"));
  CURL* h = easy.get();
  Transfer transfer(h, handler, options_.idle_timeout, options_.deadline);

  // Any option that curl refuses makes the whole request fail before sending.
  CURLcode setup = CURLE_OK;
  // The first refusal sticks and the remaining options are skipped. curl_easy_setopt is variadic
  // and converts nothing, so each value must already have the type its option expects, hence 1L
  // and the cast to curl_off_t. curl copies strings such as the URL but only points at the body,
  // so `request` must stay unchanged until the transfer ends.
  auto set = [&setup, h](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, request.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(CURLOPT_HTTPHEADER, headers->get());
  if (options_.user_agent) set(CURLOPT_USERAGENT, options_.user_agent->c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  // Silence is the only limit: connecting (name lookup and TLS included) may take
  // as long as any other gap, and nothing bounds the transfer as a whole.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.idle_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, 0L);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  if (setup != CURLE_OK) return std::unexpected(send_failure(curl_easy_strerror(setup)));

  // Quitting ends a transfer that the running task is blocked in.
  const std::stop_token stop = current_stop_token();
  const CURLcode result = perform_until_stopped(h, stop);
  // Looked at before the result code, because a handler's exception also surfaces as
  // CURLE_WRITE_ERROR and would otherwise be reported as a transfer failure.
  if (transfer.failure()) std::rethrow_exception(transfer.failure());
  if (result == CURLE_OK) {
    transfer.finish_head();
    // finish_head() may have just called on_head for the first time, and that call can throw too.
    if (transfer.failure()) std::rethrow_exception(transfer.failure());
    return {};
  }
  if (result == CURLE_WRITE_ERROR && transfer.stopped()) return {};
  const bool aborted = result == CURLE_ABORTED_BY_CALLBACK;
  // Silence shows up in two ways: the connect limit set above gives CURLE_OPERATION_TIMEDOUT,
  // while a silence seen by on_progress gives an abort with timed_out() set. Both get the same
  // text.
  const bool silent = result == CURLE_OPERATION_TIMEDOUT || (aborted && transfer.timed_out());
  // The recorded reasons come before the stop request, so a transfer that timed out just before a
  // stop still says so. Reading the deadline is valid in its branch, as overdue() is set only when
  // there is one.
  std::string description =
      silent                             ? idle_timeout_description(options_.idle_timeout)
      : aborted && transfer.overdue()    ? deadline_description(*options_.deadline)
      : aborted && stop.stop_requested() ? std::string(kTransferStopped)
                                         : std::string(curl_easy_strerror(result));
  // Interim replies do not count as a head, so a connection that breaks after a 103 alone is still
  // a kSend failure.
  return std::unexpected(
      HttpFailure{transfer.head_sent() ? HttpFailure::Stage::kBody : HttpFailure::Stage::kSend,
                  std::move(description)});
}

// Whole seconds are shown as seconds and anything else in milliseconds: 300000 ms gives "300 s",
// 1500 ms gives "1500 ms".
std::string idle_timeout_description(std::chrono::milliseconds idle_timeout) {
  const auto ms = idle_timeout.count();
  return ms % 1000 == 0 ? fmt::format("time-out: no data received for {} s", ms / 1000)
                        : fmt::format("time-out: no data received for {} ms", ms);
}

std::string deadline_description(std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  return ms % 1000 == 0 ? fmt::format("time-out: the reply took longer than {} s", ms / 1000)
                        : fmt::format("time-out: the reply took longer than {} ms", ms);
}

// The views point at string literals, so they stay valid for the whole run. Codes not listed, such
// as 299 or 306, give an empty view.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(int status) {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, phrase);
}

// Works on bytes, not characters: "é" in UTF-8 (C3 A9) becomes "%C3%A9", and a space becomes
// "%20", not "+". A percent sign is encoded too, so text that is already encoded changes again.
std::string percent_encode(std::string_view text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  // Enough when nothing needs encoding; the result can grow to three times this size.
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the unsigned type, a byte above 0x7F could be negative and c >> 4 would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high half of the byte comes first: 0xC3 gives index 12, 'C', then index 3, '3'.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace qv
