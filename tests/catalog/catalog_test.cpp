/*
 * Checks the JSON catalog text in stages: the raw bytes, the document parsed from them, and the
 * single object that load_app_config hands out. The parsing tests feed app_config_text() to
 * parse_app_config, which returns either a document or an error text, so success is asserted
 * before the detailed checks read the result. Exact counts are pinned, so adding or removing a
 * category, mapping or keyword means updating the numbers here too.
 */
#include "catalog/category_catalog.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

using nlohmann::json;

// Duplicate keys vanish in a parsed object, so look for them in the text itself.
std::vector<std::string> duplicate_keys(std::string_view text) {
  // Works as a stack with one key set for each object still open, so a key counts as repeated only
  // within its own object. {"a":{"x":1},"b":{"x":2}} yields nothing, while {"x":1,"x":2} yields
  // "x".
  std::vector<std::set<std::string>> open_objects;
  std::vector<std::string> duplicates;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& value) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        // insert() reports false when the key is already in the set. A key written three times is
        // therefore listed twice.
        if (!open_objects.back().insert(value.get<std::string>()).second)
          duplicates.push_back(value.get<std::string>());
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  [[maybe_unused]] const json whole = json::parse(text, watch);
  return duplicates;
}

TEST(CategoryCatalog, CarriedCatalogIsWhole) {
  const std::string_view text = app_config_text();
  // The cast matters where char is signed: a byte of 0x80 or above would be negative and pass the
  // comparison.
  for (size_t i = 0; i < text.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << "non-ASCII byte at " << i;
  EXPECT_EQ(duplicate_keys(text), std::vector<std::string>{});

  auto parsed = parse_app_config(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const json& config = *parsed;
  EXPECT_EQ(config["version"], "1.0.0");

  const json& categories = config["categories"];
  ASSERT_EQ(categories.size(), 8u);
  const std::set<std::string> providers = {"claude", "openai", "gemini", "aiand"};
  for (const auto& [name, entry] : categories.items()) {
    EXPECT_TRUE(entry["persona_directive"].is_string()) << name;
    EXPECT_TRUE(entry["default_action"].is_string()) << name;
    EXPECT_TRUE(providers.contains(entry["model"].get<std::string>())) << name;
  }

  const json& mappings = config["app_mappings"];
  ASSERT_EQ(mappings.size(), 32u);
  for (const auto& [key, category] : mappings.items())
    EXPECT_TRUE(categories.contains(category.get<std::string>())) << key;

  const json& rules = config["browser_rules"];
  EXPECT_EQ(rules["target_apps"],
            json::parse(R"(["chrome","safari","edge","firefox","arc","brave"])"));
  const json& keywords = rules["title_keywords"];
  ASSERT_EQ(keywords.size(), 72u);
  std::map<std::string, int> per_category;
  for (const auto& [key, category] : keywords.items()) ++per_category[category.get<std::string>()];
  // The counts add up to 72, the size asserted above, so a keyword moved to another category shows
  // up here even though the total stays the same.
  const std::map<std::string, int> expected_counts = {
      {"DEVELOPMENT", 28},       {"CREATIVE_DESIGN", 9}, {"CREATIVE_3D", 6},
      {"PRODUCTIVITY_DATA", 10}, {"COMMUNICATION", 12},  {"MEDIA", 7}};
  EXPECT_EQ(per_category, expected_counts);
  // Seven keywords point to MEDIA although it has no entry of its own, so keyword targets can't be
  // checked against the categories the way the app mappings are.
  EXPECT_FALSE(categories.contains("MEDIA"));

  EXPECT_EQ(config["privacy_blacklist"],
            json::parse(R"(["1password","bitwarden","keepassxc","keychain access"])"));
}

// The matching order of resolution is the byte order of the keys, whatever
// order the document lists them in.
TEST(CategoryCatalog, ObjectsIterateInByteOrder) {
  const json config = *parse_app_config(app_config_text());
  std::vector<std::string> mapping_keys;
  for (const auto& [key, value] : config["app_mappings"].items()) mapping_keys.push_back(key);
  ASSERT_EQ(mapping_keys.size(), 32u);
  // Capitals sort before small letters in byte order, so the six keys from "Godot" to
  // "Unrealeditor" fill positions 0 to 5 and "blender" comes next. An order that ignored case
  // would put "blender" ahead of "Godot".
  EXPECT_EQ(mapping_keys.front(), "Godot");
  EXPECT_EQ(mapping_keys[5], "Unrealeditor");
  EXPECT_EQ(mapping_keys[6], "blender");
  EXPECT_EQ(mapping_keys.back(), "xcode");
  EXPECT_TRUE(std::is_sorted(mapping_keys.begin(), mapping_keys.end()));

  std::vector<std::string> keyword_keys;
  for (const auto& [key, value] : config["browser_rules"]["title_keywords"].items())
    keyword_keys.push_back(key);
  EXPECT_EQ(keyword_keys.front(), "127.0.0.1");
  const auto localhost = std::find(keyword_keys.begin(), keyword_keys.end(), "localhost");
  // Has to stop the test when the key is absent, because the next lines read the neighbours on
  // both sides of it.
  ASSERT_NE(localhost, keyword_keys.end());
  EXPECT_EQ(*(localhost - 1), "linkedin");
  EXPECT_EQ(*(localhost + 1), "material");
}

TEST(CategoryCatalog, BrokenTextNamesTheDocument) {
  auto parsed = parse_app_config("{\"categories\": ");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("app_config.json is invalid JSON: ")) << parsed.error();
}

TEST(CategoryCatalog, LoadsTheCarriedCatalogOnce) {
  const CategoryCatalog& first = load_app_config();
  const CategoryCatalog& second = load_app_config();
  // Compares addresses, not contents: an equal copy made by the second call would fail.
  EXPECT_EQ(&first, &second);
  // Read before the direct parse below, so that extra parse can't affect the number.
  EXPECT_EQ(app_config_parse_count(), 1);
  EXPECT_EQ(first, *parse_app_config(app_config_text()));
}

}  // namespace
}  // namespace qv
