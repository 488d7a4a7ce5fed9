// Serving a page decompresses its asset anew on every request; this measures
// that cost for the main page and for the largest asset, and the size ratio.

#include <benchmark/benchmark.h>

#include "framework/assets.h"
#include "framework/embedded_assets.h"

namespace qv {
namespace {

const AssetEntry& largest_entry() {
  const AssetEntry* largest = &EMBEDDED_ASSETS.front();
  std::size_t largest_size = 0;
  for (const AssetEntry& entry : EMBEDDED_ASSETS) {
    const std::size_t size = lookup_asset(EMBEDDED_ASSETS, entry.key).value_or("").size();
    if (size > largest_size) {
      largest = &entry;
      largest_size = size;
    }
  }
  return *largest;
}

void serve(benchmark::State& state, std::string_view path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = resolve_app_request(EMBEDDED_ASSETS, path);
    bytes = response ? response->body.size() : 0;
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ServeMainPage(benchmark::State& state) {
  serve(state, "/");
}
BENCHMARK(BM_ServeMainPage);

void BM_ServeLargestAsset(benchmark::State& state) {
  const AssetEntry& entry = largest_entry();
  serve(state, entry.key);
  std::size_t stored = 0;
  std::size_t served = 0;
  for (const AssetEntry& each : EMBEDDED_ASSETS) {
    stored += each.data.size();
    served += lookup_asset(EMBEDDED_ASSETS, each.key).value_or("").size();
  }
  state.counters["stored_ratio"] = static_cast<double>(stored) / static_cast<double>(served);
}
BENCHMARK(BM_ServeLargestAsset);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
