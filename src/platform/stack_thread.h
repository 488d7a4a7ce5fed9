#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace qv {

// Runs `fn` on a new thread with a stack of `stack_size` bytes and waits for
// it. Fails with "unable to create thread with 8MiB stack: <cause>" when the
// thread cannot be started (the size in the text follows `stack_size`).
std::expected<void, std::string> run_on_thread_with_stack(size_t stack_size,
                                                          std::function<void()> fn);

}  // namespace qv
