#pragma once

// A WebKitWebDriver attached to a running program (started with
// WEBKIT_INSPECTOR_SERVER) and a small client of its HTTP protocol.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/desktop.h"

namespace qv::test {

class WebDriver {
 public:
  // Starts the driver against the program's inspector port and opens a session.
  WebDriver(const Env& env, int inspector_port, const std::filesystem::path& log_file);
  ~WebDriver();

  // Runs `script` as a function body in the page; returns its value.
  nlohmann::json execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
  // The same, for a body that calls its last argument with the result.
  nlohmann::json execute_async(const std::string& script,
                               nlohmann::json args = nlohmann::json::array());
  // How long an asynchronous script may run (the session's default is 30 s);
  // requests then wait as long.
  void set_script_timeout(std::chrono::milliseconds timeout);
  // Calls a command the way the page's bridge does; {"ok": value} or {"err": error},
  // or {"refused": message} when the call is refused outright.
  nlohmann::json invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
  // Opens another window through the session; its handle.
  std::string new_window();
  // The handles of every window the session can drive, and a switch to one.
  std::vector<std::string> window_handles();
  void switch_to_window(const std::string& handle);
  void end_session();

 private:
  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json& body);

  std::unique_ptr<Process> driver_;
  std::string base_;
  std::string session_;
  long request_timeout_s_ = 60;
};

}  // namespace qv::test
