#include "support/output_guard.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Sends one standard stream through a pipe, copying it on to where it went
// before and keeping a copy to search.
class StreamTap {
 public:
  explicit StreamTap(int fd) : fd_(fd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    saved_ = ::dup(fd_);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
    reader_ = std::thread([this, in = ends[0]] {
      std::array<char, 4096> buf{};
      for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        captured_.append(buf.data(), static_cast<size_t>(n));
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(saved_, buf.data() + off, static_cast<size_t>(n - off));
          if (w <= 0) break;
          off += w;
        }
      }
      ::close(in);
    });
  }

  // Puts the stream back; the pipe ends and the reader finishes.
  const std::string& finish() {
    ::dup2(saved_, fd_);
    reader_.join();
    ::close(saved_);
    return captured_;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::thread reader_;
  std::string captured_;
};

class OutputGuard : public ::testing::Environment {
 public:
  explicit OutputGuard(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

  void SetUp() override {
    std::fflush(nullptr);
    out_ = std::make_unique<StreamTap>(STDOUT_FILENO);
    err_ = std::make_unique<StreamTap>(STDERR_FILENO);
  }

  void TearDown() override {
    std::fflush(nullptr);
    const std::string out = out_->finish();
    const std::string err = err_->finish();
    for (size_t i = 0; i < secrets_.size(); ++i) {
      // Name the secret by number only: printing it would leak it again.
      EXPECT_EQ(out.find(secrets_[i]), std::string::npos)
          << "secret #" << i << " reached standard output";
      EXPECT_EQ(err.find(secrets_[i]), std::string::npos)
          << "secret #" << i << " reached standard error";
    }
  }

 private:
  std::vector<std::string> secrets_;
  std::unique_ptr<StreamTap> out_;
  std::unique_ptr<StreamTap> err_;
};

}  // namespace

bool fail_run_on_output_of(std::vector<std::string> secrets) {
  // GoogleTest takes ownership of the environment.
  ::testing::AddGlobalTestEnvironment(new OutputGuard(std::move(secrets)));
  return true;
}

}  // namespace qv::test
