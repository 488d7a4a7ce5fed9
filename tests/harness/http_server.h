#pragma once

// A one-page HTTP server on 127.0.0.1 that counts the requests it gets.

#include <atomic>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace qv::test {

class HttpServer {
 public:
  explicit HttpServer(std::string body, std::string content_type = "text/html");
  ~HttpServer();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int requests() const { return requests_.load(); }

 private:
  void serve();
  std::string body_;
  std::string content_type_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qv::test
