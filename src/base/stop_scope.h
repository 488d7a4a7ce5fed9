#pragma once

// The stop request of the work a thread runs now. The task pool sets it around
// each task, so that code deep inside a task (a network transfer) ends early
// when the program quits, without every caller passing a token down.

#include <stop_token>

namespace qv {

// The token of the innermost StopScope of this thread; one that can never be
// stopped outside any.
std::stop_token current_stop_token();

// Makes `token` this thread's current stop token for its lifetime.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace qv
