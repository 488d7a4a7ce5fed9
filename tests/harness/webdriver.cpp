/*
 * Starts a WebKitWebDriver process on a free port and talks to it with JSON over HTTP through
 * libcurl. The constructor retries until a session exists, and the session's id then forms part of
 * the path of the later commands. Those commands are thin wrappers around request(), which sends
 * one call and blocks until its answer or the timeout.
 */
#include "harness/webdriver.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

namespace qv::test {
namespace {

// curl takes any count other than the full size as a write error and aborts the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

WebDriver::WebDriver(const Env& env, int inspector_port, const std::filesystem::path& log_file) {
  const int port = free_tcp_port();
  Process::Options o;
  o.argv = {"WebKitWebDriver", "--port=" + std::to_string(port),
            "--target=127.0.0.1:" + std::to_string(inspector_port)};
  o.env = env;
  o.stdout_file = log_file;
  o.stderr_file = log_file;
  driver_ = std::make_unique<Process>(o);
  base_ = "http://127.0.0.1:" + std::to_string(port);
  nlohmann::json created;
  // The driver and the program's inspector need a moment to listen.
  const bool ok = wait_for(std::chrono::seconds(30), [&] {
    try {
      // While nothing listens yet, request() throws; a driver that can't reach the program answers
      // without a session id. Both lead to another try.
      created = request("POST", "/session", {{"capabilities", nlohmann::json::object()}});
      return created.contains("value") && created["value"].contains("sessionId");
    } catch (const std::exception&) {
      return false;
    }
  });
  if (!ok) throw std::runtime_error("no WebDriver session: " + created.dump());
  session_ = created["value"]["sessionId"].get<std::string>();
}

// Stops the driver process without closing the session; call end_session() first where that
// matters.
WebDriver::~WebDriver() {
  driver_.reset();
}

// Throws when the transfer fails, but not for an HTTP error status: the driver's error object is
// returned like a result. An answer that isn't JSON gives a discarded value instead of a parse
// exception.
nlohmann::json WebDriver::request(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  std::string response;
  const std::string url = base_ + path;
  const std::string payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer, so payload must live until the transfer is done. This option
  // alone would turn the call into a POST; the custom request set above keeps the method's name.
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request_timeout_s_);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("WebDriver: ") + curl_easy_strerror(rc));
  return nlohmann::json::parse(response, nullptr, false);
}

nlohmann::json WebDriver::execute(const std::string& script, nlohmann::json args) {
  auto r = request("POST", "/session/" + session_ + "/execute/sync",
                   {{"script", script}, {"args", std::move(args)}});
  return r.value("value", nlohmann::json());
}

nlohmann::json WebDriver::execute_async(const std::string& script, nlohmann::json args) {
  auto r = request("POST", "/session/" + session_ + "/execute/async",
                   {{"script", script}, {"args", std::move(args)}});
  return r.value("value", nlohmann::json());
}

void WebDriver::set_script_timeout(std::chrono::milliseconds timeout) {
  request("POST", "/session/" + session_ + "/timeouts", {{"script", timeout.count()}});
  // The HTTP call must outlast the script, so it gets 30 s more, and the limit never shrinks:
  // 120000 ms raises it from 60 to 150 s, while 10000 ms leaves it at 60.
  request_timeout_s_ = std::max(
      request_timeout_s_,
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + 30);
}

// WebDriver appends its own callback after the given arguments, which is `done` here. Both the
// reply and the rejection call it; otherwise a refused command would hang until the script
// timeout.
nlohmann::json WebDriver::invoke(const std::string& cmd, nlohmann::json args) {
  const std::string script = R"(
    const [cmd, args, done] = arguments;
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify({cmd, args})).then(
      (reply) => done(JSON.parse(reply)),
      (error) => done({refused: String(error && error.message || error)}));
  )";
  return execute_async(script, nlohmann::json::array({cmd, std::move(args)}));
}

std::string WebDriver::new_window() {
  auto r = request("POST", "/session/" + session_ + "/window/new", nlohmann::json::object());
  return r["value"].value("handle", "");
}

std::vector<std::string> WebDriver::window_handles() {
  auto r = request("GET", "/session/" + session_ + "/window/handles", nullptr);
  std::vector<std::string> out;
  if (r.contains("value") && r["value"].is_array())
    for (const auto& h : r["value"])
      if (h.is_string()) out.push_back(h.get<std::string>());
  return out;
}

void WebDriver::switch_to_window(const std::string& handle) {
  request("POST", "/session/" + session_ + "/window", {{"handle", handle}});
}

// The program may already be gone, so a failed request is ignored. Clearing the id makes a second
// call do nothing.
void WebDriver::end_session() {
  if (session_.empty()) return;
  try {
    request("DELETE", "/session/" + session_, nullptr);
  } catch (const std::exception&) {
  }
  session_.clear();
}

}  // namespace qv::test
