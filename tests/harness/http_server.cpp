/*
 * Answers HTTP requests on a loopback socket with one fixed 200 response, whatever the method or
 * path. The constructor listens before it starts the thread, so a client may connect once it
 * returns. The thread serves one connection at a time until the destructor sets the flag it polls.
 */
#include "harness/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qv::test {

HttpServer::HttpServer(std::string body, std::string content_type)
    : body_(std::move(body)), content_type_(std::move(content_type)) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.get(), 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  // The bind left the port at 0, so the kernel chose a free one; url() needs the number it picked.
  socklen_t len = sizeof addr;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  thread_.join();
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_.get(), POLLIN, 0};
    // The 100 ms limit brings the loop back to stopping_, so the destructor's join doesn't hang
    // when no client comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client.get(), POLLIN, 0};
      if (::poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = ::read(client.get(), buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // A connection that sent nothing isn't counted, but a request cut short is counted and
    // answered.
    if (request.empty()) continue;
    ++requests_;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_ +
                                 "\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body_;
    std::string_view rest = response;
    // One write may take only part of a large body.
    while (!rest.empty()) {
      const ssize_t n = ::write(client.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
}

}  // namespace qv::test
