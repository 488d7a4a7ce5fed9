#pragma once

// For tests of code that must never wait on what stands at a path (a FIFO).

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qv::test {

// Runs `work` on another thread and gives its result. When it has not ended
// after 20 s the test fails, and `unblock` runs to let the blocked call end.
template <class Work, class Unblock>
auto without_blocking(Work work, Unblock unblock) {
  auto result = std::async(std::launch::async, work);
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked";
    unblock();
  }
  return result.get();
}

// The same, when what blocks is a read of the FIFO at `fifo`: a writer that
// comes and goes at once ends the read.
template <class Work>
auto without_blocking_on(const std::filesystem::path& fifo, Work work) {
  return without_blocking(work, [fifo] { write_text(fifo, ""); });
}

}  // namespace qv::test
