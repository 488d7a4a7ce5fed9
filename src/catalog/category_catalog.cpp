#include "catalog/category_catalog.h"

#include <atomic>
#include <cstdlib>

#include "base/log.h"

namespace qv {
namespace {

std::atomic<int> g_parse_count{0};

}  // namespace

std::expected<CategoryCatalog, std::string> parse_app_config(std::string_view text) {
  try {
    return CategoryCatalog::parse(text);
  } catch (const CategoryCatalog::exception& e) {
    return std::unexpected(fmt::format("app_config.json is invalid JSON: {}", e.what()));
  }
}

const CategoryCatalog& load_app_config() {
  // A function-local static is the one-time guard: one thread parses, any
  // other first caller blocks until the value is complete.
  static const CategoryCatalog config = [] {
    g_parse_count.fetch_add(1, std::memory_order_relaxed);
    auto parsed = parse_app_config(app_config_text());
    if (!parsed) {
      // Only a broken build gets here; there is no catalog to fall back on.
      log_line(parsed.error());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return config;
}

int app_config_parse_count() {
  return g_parse_count.load(std::memory_order_relaxed);
}

}  // namespace qv
