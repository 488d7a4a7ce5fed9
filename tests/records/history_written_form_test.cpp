// History texts as the program has written them so far, and in every other form
// a file may take: each reads to the same list, and a save writes the same bytes.

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/history.h"

namespace qv {
namespace {

// The entries that tests/fixtures/history/written_by_old_writer.json was
// written from, by the writer the program had before its texts were copied as
// they stand.
std::vector<HistoryEntry> fixture_entries() {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  return {
      {"1735787045678", "2025-01-02T03:04:05.678Z", "Caf\xc3\xa9 \"Bar\"",
       "C:\\path\\to \xe6\x97\xa5\xe6\x9c\xac",
       "# Answer\n\nA \"quoted\" word, a back\\slash, a tab\there,\r\nWindows line, "
       "a/slash, \xf0\x9f\x98\x80 emoji, \xe2\x80\xa8 line separator.\n- item\n",
       "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/"
       "PchI7wAAAABJRU5ErkJggg=="},
      {"2", "2025-01-02T03:04:06.000Z", "Unknown", "Unknown", "controls:" + controls + ":end",
       std::nullopt},
      {"3", "", "", "", "", ""},
      {"4", "2025-01-02T03:04:07.000Z",
       "\xce\xa4\xce\xb5\xcf\x81\xce\xbc\xce\xb1\xcf\x84\xce\xb9\xce\xba\xcf\x8c",
       "~/notes.md \xe2\x80\x94 vim",
       "\xd0\x9e\xd1\x82\xd0\xb2\xd0\xb5\xd1\x82: \\n is not a line break; \"\\\"\" is.\n\n```\n"
       "int main() {}\n```",
       "AAAA+/+/ZZZZ"},
  };
}

std::string fixture_text() {
  std::ifstream in(QV_HISTORY_FIXTURES "/written_by_old_writer.json", std::ios::binary);
  EXPECT_TRUE(in.good());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const HistoryEntry kNext{"5",   "2025-01-02T03:04:08.000Z", "Code", "main.cpp", "new \"one\"\n",
                         "iVBO"};

// The text after a save of `entry`, or the fault.
std::string prepended(std::string text, const HistoryEntry& entry, size_t limit,
                      size_t max_bytes = std::numeric_limits<size_t>::max()) {
  const std::string before = text;
  auto saved = prepend_history_entry(text, entry, limit, max_bytes);
  if (saved) return text;
  EXPECT_EQ(text, before);
  return saved.error();
}

std::string written(const HistoryEntry& entry) {
  std::string out;
  serialize_history_entry(out, entry);
  return out;
}

TEST(HistoryWrittenForm, AnOldFileReadsBackAndIsRewrittenByteForByte) {
  const std::string text = fixture_text();
  const auto entries = fixture_entries();
  auto list = parse_history_json(text);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, entries);
  EXPECT_EQ(history_list_to_json(*list), text);
  std::string one_by_one = "[";
  for (const HistoryEntry& entry : entries) one_by_one += written(entry) + ",";
  one_by_one.back() = ']';
  EXPECT_EQ(one_by_one, text);
  // The same list with white space in it, read by the general reader.
  auto spaced = parse_history_json("[ " + text.substr(1, text.size() - 2) + "\n]\n");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(*spaced, entries);

  // A save puts the new entry in front of the old bytes, cut to the limit.
  EXPECT_EQ(prepended(text, kNext, 100), "[" + written(kNext) + "," + text.substr(1));
  EXPECT_EQ(prepended("\n " + text + " \n", kNext, 100),
            "[" + written(kNext) + "," + text.substr(1));
  EXPECT_EQ(prepended(text, kNext, 5), "[" + written(kNext) + "," + text.substr(1));
  EXPECT_EQ(prepended(text, kNext, 3), history_list_to_json({kNext, entries[0], entries[1]}));
  EXPECT_EQ(prepended(text, kNext, 1), "[" + written(kNext) + "]");
  EXPECT_EQ(prepended(text, kNext, 0), "[]");
  EXPECT_EQ(prepended(" []\n", kNext, 100), "[" + written(kNext) + "]");
}

TEST(HistoryWrittenForm, TheOldestEntriesGoWhenTheListWouldOutgrowWhatIsRead) {
  const std::string text = fixture_text();
  const auto entries = fixture_entries();
  // The same list in a form that is read and written again.
  const std::string spaced = "[ " + text.substr(1, text.size() - 2) + "\n]\n";
  for (const std::string& stored : {text, spaced}) {
    SCOPED_TRACE(stored.substr(0, 2));
    const std::string all = history_list_to_json({kNext, entries[0], entries[1], entries[2]});
    // A budget that fits the first three entries exactly, then one byte less.
    const std::string three = history_list_to_json({kNext, entries[0], entries[1]});
    EXPECT_EQ(prepended(stored, kNext, 4, all.size()), all);
    EXPECT_EQ(prepended(stored, kNext, 100, three.size()), three);
    EXPECT_EQ(prepended(stored, kNext, 100, three.size() - 1),
              history_list_to_json({kNext, entries[0]}));
    // The new entry stays, however small the budget.
    EXPECT_EQ(prepended(stored, kNext, 100, 1), "[" + written(kNext) + "]");
  }
}

TEST(HistoryWrittenForm, AnyOtherFormReadsAsBeforeAndIsWrittenInTheWrittenForm) {
  const std::string head = R"({"id":"1","timestamp":"t","app_name":"a","window_title":"w",)";
  auto with_text = [&](std::string raw) {
    return "[" + head + R"("result_text":")" + raw + R"(","screenshot_base64":"i"}])";
  };
  auto entry_with_text = [](std::string text, std::optional<std::string> image = "i") {
    return HistoryEntry{"1", "t", "a", "w", std::move(text), std::move(image)};
  };
  struct Case {
    std::string text;
    std::vector<HistoryEntry> list;
  };
  const Case cases[] = {
      // Escapes the writer never writes.
      {with_text(R"(a\/b)"), {entry_with_text("a/b")}},
      {with_text(R"(\u0041)"), {entry_with_text("A")}},
      {with_text(R"(\u001F)"), {entry_with_text("\x1f")}},
      {with_text(R"(\u000a)"), {entry_with_text("\n")}},
      {with_text(R"(\u00e9)"), {entry_with_text("\xc3\xa9")}},
      {with_text(R"(\ud83d\ude00)"), {entry_with_text("\xf0\x9f\x98\x80")}},
      // Members in another order, an extra member, no image member, null as image.
      {R"([{"timestamp":"t","id":"1","app_name":"a","window_title":"w","result_text":"r",)"
       R"("screenshot_base64":"i"}])",
       {entry_with_text("r")}},
      {"[" + head + R"("result_text":"r","screenshot_base64":"i","model":"m"}])",
       {entry_with_text("r")}},
      {"[" + head + R"("result_text":"r"}])", {entry_with_text("r", std::nullopt)}},
      {"[" + head + R"("result_text":"r","screenshot_base64":null}])",
       {entry_with_text("r", std::nullopt)}},
      // The array form; white space between the parts.
      {R"([["1","t","a","w","r","i"]])", {entry_with_text("r")}},
      {R"([{"id" : "1", "timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
       R"("screenshot_base64":"i"}])",
       {entry_with_text("r")}},
      {"[\n" + head + R"("result_text":"r","screenshot_base64":"i"}])", {entry_with_text("r")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse_history_json(c.text);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, c.list);
    std::vector<HistoryEntry> saved{kNext};
    saved.insert(saved.end(), c.list.begin(), c.list.end());
    EXPECT_EQ(prepended(c.text, kNext, 100), history_list_to_json(saved));
  }
}

TEST(HistoryWrittenForm, FaultsNearTheWrittenFormAreFoundAsBefore) {
  const std::string entry =
      R"({"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
      R"("screenshot_base64":"i"})";
  auto with_text = [&](std::string raw) {
    return "[" + entry.substr(0, 75) + raw + entry.substr(76) + "]";
  };
  struct Case {
    std::string text;
    std::string fault;
  };
  const Case cases[] = {
      {"[" + entry + "]x", "trailing characters at line 1 column 105"},
      {"[" + entry + ",]", "trailing comma at line 1 column 105"},
      {"[" + entry, "EOF while parsing a list at line 1 column 104"},
      {"[" + entry + "," + entry.substr(0, entry.size() - 1),
       "EOF while parsing an object at line 1 column 206"},
      {with_text("a\xff"
                 "b"),
       "invalid unicode code point at line 1 column 78"},
      {with_text("a\xe2\x82"), "invalid unicode code point at line 1 column 78"},
      {with_text("a\tb"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 78"},
      {with_text("a\\xb"), "invalid escape at line 1 column 78"},
      {with_text("a\\u00g0"), "invalid escape at line 1 column 82"},
      {with_text("\\ud800"), "lone leading surrogate in hex escape at line 1 column 77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse_history_json(c.text);
    EXPECT_EQ(list ? std::string("parsed") : list.error(), c.fault);
    EXPECT_EQ(prepended(c.text, kNext, 100), c.fault);
  }
}

// The list get_history answers is the text history_list_to_json gives for the
// file's list: the file's own bytes when it is in the written form, else the
// list read and written again; faults are the reader's.
TEST(HistoryWrittenForm, TheAnsweredListIsTheTextItsListIsWrittenAs) {
  const std::string text = fixture_text();
  const std::string entry =
      R"({"id":"1","timestamp":"t","app_name":"a","window_title":"w","result_text":"r",)"
      R"("screenshot_base64":"i"})";
  const HistoryEntry one{"1", "t", "a", "w", "r", "i"};
  struct Case {
    std::string text;
    std::string answer;
  };
  const Case cases[] = {
      {text, text},
      {"\n " + text + " \n", text},
      {" [ ]\n", "[]"},
      {"[" + entry + "," + entry + "]", "[" + entry + "," + entry + "]"},
      {"[ " + entry + " ]", "[" + entry + "]"},
      {R"([["1","t","a","w","r","i"]])", history_list_to_json({one})},
      {"[" + entry.substr(0, entry.size() - 1) + R"(,"model":"m"}])", history_list_to_json({one})},
      {"[" + entry + ",]", "trailing comma at line 1 column 105"},
      {"{}", parse_history_json("{}").error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = history_list_text(c.text);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer);
  }
}

// The rows' form of a list: each answer's first units, whole characters only,
// where an escape in the file is one character; no image. A file in any form
// gives the same text.
TEST(HistoryWrittenForm, ThePreviewListCutsEachAnswerAtWholeCharacters) {
  auto one = [](std::string answer) { return HistoryEntry{"1", "t", "a", "w", answer, "i"}; };
  auto cut = [](std::string answer) {
    return history_list_to_json({{"1", "t", "a", "w", answer, std::nullopt}});
  };
  struct Case {
    std::string answer;
    size_t units;
    std::string expected;
  };
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 100, "abc"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"a\n\"b\\c", 4, "a\n\"b"},
      {"\x01\x1f"
       "z",
       2, "\x01\x1f"},
      {"x" + emoji + "y", 2, "x"},
      {"x" + emoji + "y", 3, "x" + emoji},
      {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", 5, "Caf\xc3\xa9 "},
      {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", 6, "Caf\xc3\xa9 \xe6\x97\xa5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + " / " + std::to_string(c.units));
    const std::string text = history_list_to_json({one(c.answer)});
    const std::string spaced = "[ " + text.substr(1, text.size() - 2) + " ]";
    for (const std::string& stored : {text, spaced}) {
      auto rows = history_rows(stored, c.units);
      EXPECT_EQ(rows ? rows->text : rows.error(), cut(c.expected));
    }
  }

  // The fixture: every entry's other texts whole, ids and all.
  const auto entries = fixture_entries();
  std::vector<HistoryEntry> previews;
  for (HistoryEntry entry : entries) {
    auto list = parse_history_json(
        history_rows(history_list_to_json({entry}), std::numeric_limits<size_t>::max())->text);
    ASSERT_TRUE(list);
    entry.screenshot_base64.reset();
    EXPECT_EQ(*list, std::vector<HistoryEntry>{entry});
    previews.push_back((*list)[0]);
  }
  auto all = history_rows(fixture_text(), 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text, history_list_to_json(previews));
  EXPECT_EQ(history_rows("[", 10).error(), parse_history_json("[").error());
}

// One entry by its id, the index telling apart entries with the same id.
TEST(HistoryWrittenForm, AnEntryIsFoundByItsIdAndIndex) {
  const std::vector<HistoryEntry> list = {
      {"1", "t", "a", "w", "first", "i"},
      {"2", "t", "a", "w", "second", std::nullopt},
      {"1", "t", "a", "w", "third", "j"},
      {"q\"uote\n", "t", "a", "w", "fourth", "k"},
  };
  const std::string text = history_list_to_json(list);
  const std::string spaced = "[ " + text.substr(1, text.size() - 2) + " ]";
  struct Case {
    std::string id;
    std::optional<size_t> index;
    std::optional<size_t> found;
  };
  const Case cases[] = {
      {"2", std::nullopt, 1},
      {"1", std::nullopt, 0},
      {"1", 2, 2},
      {"1", 1, 0},
      {"1", 99, 0},
      {"q\"uote\n", std::nullopt, 3},
      {"3", std::nullopt, std::nullopt},
      {"", 0, std::nullopt},
  };
  // The written form tells where each entry lies: its bytes are its text.
  const auto spans = history_rows(text, 0)->spans;
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ((*spans)[i].id, list[i].id);
    EXPECT_EQ(text.substr((*spans)[i].begin, (*spans)[i].end - (*spans)[i].begin),
              written(list[i]));
  }
  EXPECT_FALSE(history_rows(spaced, 0)->spans);

  for (const std::string& stored : {text, spaced}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id + " at " + (c.index ? std::to_string(*c.index) : "none"));
      auto entry = history_entry_text(stored, c.id, c.index);
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(*entry, c.found ? std::optional(written(list[*c.found])) : std::nullopt);
      EXPECT_EQ(find_history_entry(*spans, c.id, c.index), c.found);
    }
  }
  EXPECT_EQ(history_entry_text("{}", "1", std::nullopt).error(), parse_history_json("{}").error());
}

}  // namespace
}  // namespace qv
