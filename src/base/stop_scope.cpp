/*
 * A thread-local token that each scope swaps out on entry and puts back on exit, so scopes must
 * nest.
 */
#include "base/stop_scope.h"

#include <utility>

namespace qv {
namespace {

thread_local std::stop_token current;

}  // namespace

std::stop_token current_stop_token() {
  return current;
}

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

StopScope::~StopScope() {
  current = std::move(previous_);
}

}  // namespace qv
