// Alone in its executable, so that the catalog is still unparsed when it starts.
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/category_catalog.h"
#include "commands/analysis/persona_resolution.h"

namespace qv {
namespace {

TEST(FirstResolution, ParsesTheCatalogOnceUnderConcurrentCallers) {
  ASSERT_EQ(app_config_parse_count(), 0);
  constexpr int kThreads = 16;
  // The latch holds every thread until all 16 have arrived, so that the first resolutions overlap
  // instead of running one after another.
  std::latch start(kThreads);
  std::vector<std::optional<ResolvedPersona>> results(kThreads);
  {
    // Leaving this block joins the jthreads, so the parse count and the results are read after the
    // last write.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes its own preallocated element, which needs no lock.
        results[i] = resolve_persona_for_context("msedge", "GitHub",
                                                 [] { return std::vector<CustomPersona>{}; });
      });
    }
  }
  EXPECT_EQ(app_config_parse_count(), 1);
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->model, "aiand");
  }
}

}  // namespace
}  // namespace qv
