/*
 * Writes history entries as JSON, reads them back from file text and parses the single entry that
 * a save command carries. Reading accepts looser input than writing produces, so a read followed
 * by a write brings entries into one fixed form. Faults in a list name the line and column where
 * reading stopped, whereas faults in a command argument carry the command's prefix and no
 * position.
 */
#include "records/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Leaving out the image gives an entry with one; pass nullopt for an absent image or "" for an
// empty one, which are different values in the JSON.
HistoryEntry sample(std::string id, std::optional<std::string> image = "iVBOR") {
  return {id, "2024-05-01T10:00:00.000Z", "Code", "main.rs", "An answer.", std::move(image)};
}

TEST(HistoryRecords, GoldenTexts) {
  EXPECT_EQ(history_list_to_json({}), "[]");
  // The three entries cover an image with content, an absent one written as null and an empty one
  // written as "".
  EXPECT_EQ(history_list_to_json({sample("1"), sample("2", std::nullopt), sample("3", "")}),
            R"([{"id":"1","timestamp":"2024-05-01T10:00:00.000Z","app_name":"Code",)"
            R"("window_title":"main.rs","result_text":"An answer.","screenshot_base64":"iVBOR"},)"
            R"({"id":"2","timestamp":"2024-05-01T10:00:00.000Z","app_name":"Code",)"
            R"("window_title":"main.rs","result_text":"An answer.","screenshot_base64":null},)"
            R"({"id":"3","timestamp":"2024-05-01T10:00:00.000Z","app_name":"Code",)"
            R"("window_title":"main.rs","result_text":"An answer.","screenshot_base64":""}])");
  HistoryEntry escaped{"1", "t", "Café", "a/b", "line\n\ttab \"q\"", std::nullopt};
  std::string one;
  serialize_history_entry(one, escaped);
  EXPECT_EQ(one, R"({"id":"1","timestamp":"t","app_name":"Café","window_title":"a/b",)"
                 R"("result_text":"line\n\ttab \"q\"","screenshot_base64":null})");
}

TEST(HistoryRecords, ReadingNormalisesEntries) {
  // Members in any order, an extra member, an absent image: written back in
  // field order, without the extra member and with the image as null.
  const char* file =
      R"([{"screenshot_base64":null,"model":"x","result_text":"r","window_title":"w",)"
      R"("app_name":"a","timestamp":"t","id":"1"},{"id":"2","timestamp":"t","app_name":"a",)"
      R"("window_title":"w","result_text":"r"}])";
  // The first entry has its members reversed plus an unknown one; the second lacks the image
  // member altogether.
  auto list = parse_history_json(file);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(history_list_to_json(*list),
            R"([{"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
            R"("screenshot_base64":null},{"id":"2","timestamp":"t","app_name":"a",)"
            R"("window_title":"w","result_text":"r","screenshot_base64":null}])");
}

TEST(HistoryRecords, ListTexts) {
  // This text is 78 characters long, which the columns in the cases below depend on.
  const std::string entry =
      R"({"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r"})";
  struct Case {
    std::string text;
    std::string expected;  // "<n> entries" or the fault
  };
  const Case cases[] = {
      {"[]\n", "0 entries"},
      {" [ ] ", "0 entries"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[" + entry + "," + entry + "]", "2 entries"},
      {R"([["1","t","a","w","r"],["2","t","a","w","r",null]])", "2 entries"},
      {R"([["1","t","a","w"]])",
       "invalid length 4, expected struct HistoryEntry with 6 elements at line 1 column 18"},
      {R"([["1","t","a","w","r",null,"x"]])", "trailing characters at line 1 column 28"},
      // One bad element fails the whole list.
      {"[" + entry + R"(,{"id":"2","timestamp":"t","app_name":"a","window_title":"w"}])",
       "missing field `result_text` at line 1 column 140"},
      {"[\n" + entry + ",\n" + R"({"id":"2","id":"3"})" + "\n]",
       "duplicate field `id` at line 3 column 11"},
      {R"([{"id":1}])", "invalid type: integer `1`, expected a string at line 1 column 8"},
      {R"([{"ID":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r"}])",
       "missing field `id` at line 1 column 79"},
      {R"([{"id":"1","timestamp":"t","window_title":"w"}])",
       "missing field `app_name` at line 1 column 46"},
      {R"([{"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
       R"("screenshot_base64":5}])",
       "invalid type: integer `5`, expected a string at line 1 column 100"},
      {R"([null])", "invalid type: null, expected struct HistoryEntry at line 1 column 2"},
      // A repeated key that is not a field does no harm.
      {R"([{"x":1,"x":2,"id":"1","timestamp":"t","app_name":"a","window_title":"w",)"
       R"("result_text":"r"}])",
       "1 entries"},
  };
  for (const Case& c : cases) {
    auto list = parse_history_json(c.text);
    // Turns success and failure into one string, so counts and faults can share the expected
    // column.
    std::string got = list ? fmt::format("{} entries", list->size()) : list.error();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// Writes and reads back 150 entries; comparing the whole vectors catches a lost entry, a changed
// order and an altered field.
TEST(HistoryRecords, ALongListReadsWhole) {
  std::vector<HistoryEntry> entries;
  for (int i = 0; i < 150; ++i) entries.push_back(sample(std::to_string(i)));
  auto list = parse_history_json(history_list_to_json(entries));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, entries);
}

TEST(HistoryRecords, EntryArgument) {
  const std::string prefix = "invalid args `entry` for command `save_history_entry`: ";
  // Parses the argument and writes the entry back as a list of one, or gives the error text, so
  // each check below is one string comparison.
  auto read = [](std::string args) {
    auto entry = history_entry_arg(CallArgs("save_history_entry", args));
    return entry ? history_list_to_json({*entry}) : entry.error();
  };
  // The empty image must come back as "", not as null.
  EXPECT_EQ(read(R"({"entry":{"id":"1","timestamp":"t","app_name":"a","window_title":"w",)"
                 R"("result_text":"r","screenshot_base64":""}})"),
            R"([{"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
            R"("screenshot_base64":""}])");
  // Only a missing key gives this text; a null entry, checked next, is a type fault and has the
  // prefix.
  EXPECT_EQ(read(R"({})"), "command save_history_entry missing required key entry");
  EXPECT_EQ(read(R"({"entry":null})"), prefix + "invalid type: null, expected struct HistoryEntry");
  EXPECT_EQ(read(R"({"entry":{"id":"1","timestamp":"t","app_name":"a","window_title":"w"}})"),
            prefix + "missing field `result_text`");
  // Too many elements are reported by their count here, while the same array inside a list is
  // reported as trailing characters with a position.
  EXPECT_EQ(read(R"({"entry":["1","t","a","w","r",null,"x"]})"),
            prefix + "invalid length 7, expected fewer elements in array");
}

}  // namespace
}  // namespace qv
