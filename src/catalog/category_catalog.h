#pragma once

// The built-in category catalog: the document app_config.json that the program
// carries inside itself, and its one parse.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

// The catalog: categories, application mappings, browser rules and the privacy
// block list. Objects iterate in ascending byte order of their keys, which is
// the matching order of persona resolution; arrays keep document order.
using CategoryCatalog = nlohmann::json;

// The catalog document exactly as the program carries it (app_config.json).
std::string_view app_config_text();

// Parses a catalog document; fails with "app_config.json is invalid JSON: {}".
std::expected<CategoryCatalog, std::string> parse_app_config(std::string_view text);

// APP_CONFIG: the carried catalog, parsed at the first call (never at start-up)
// under a one-time guard; concurrent first callers wait for the one parse.
// Read-only afterwards. A carried text that does not parse is a fatal fault.
const CategoryCatalog& load_app_config();

// How many times this process has parsed the carried catalog: 0 before the first
// load_app_config(), 1 ever after.
int app_config_parse_count();

}  // namespace qv
