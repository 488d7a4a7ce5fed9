// The history store at its cap: 100 entries, each with a crop of about 200 KB
// (270 KB of base64), so every call reads or rewrites some 27 MB.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/library/history_store.h"

namespace {

qv::HistoryEntry entry(int id) {
  return {.id = std::to_string(id),
          .timestamp = "2025-01-02T03:04:05.678Z",
          .app_name = "Code",
          .window_title = "main.cpp - project",
          .result_text = std::string(1500, 'w'),
          .screenshot_base64 = std::string(270'000, 'Q')};
}

class FullHistory {
 public:
  FullHistory() {
    std::string templ = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    folder_ = ::mkdtemp(templ.data());
    for (int i = 0; i < 100; ++i) (void)store_.save(entry(i));
  }
  ~FullHistory() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  qv::HistoryStore& store() { return store_; }

 private:
  std::filesystem::path folder_;
  qv::HistoryStore store_{[this] { return folder_; }};
};

void BM_SaveAtTheCap(benchmark::State& state) {
  FullHistory history;
  int id = 1000;
  for (auto _ : state) {
    auto saved = history.store().save(entry(++id));
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_SaveAtTheCap)->Unit(benchmark::kMillisecond);

void BM_ReadAtTheCap(benchmark::State& state) {
  FullHistory history;
  for (auto _ : state) {
    auto list = qv::history_list_to_value(history.store().entries());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ReadAtTheCap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
