// A history file written before the store copied stored entries as they stand:
// answered and rewritten with the same bytes.

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "commands/library/history_store.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

std::string old_file() {
  std::ifstream in(QV_HISTORY_FIXTURES "/written_by_old_writer.json", std::ios::binary);
  EXPECT_TRUE(in.good());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HistoryStoreBytes, AnOldFileIsAnsweredAndKeptByteForByte) {
  TempHome home;
  HistoryStore store([&] { return home.data_folder(); });
  const auto path = home.data_folder() / "history.json";
  const std::string old = old_file();
  std::filesystem::create_directories(home.data_folder());
  write_text(path, old);

  // The answer as the bridge writes it is the file's text.
  const auto entries = store.entries();
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_EQ(to_compact_json(history_list_to_value(store.entries())), old);
  EXPECT_EQ(history_list_to_json(entries), old);

  const HistoryEntry next{"5", "2025-01-02T03:04:08.000Z", "Code", "a \"b\"\n", "r\\", "iVBO"};
  ASSERT_TRUE(store.save(next).has_value());
  std::string first;
  serialize_history_entry(first, next);
  EXPECT_EQ(read_text(path), "[" + first + "," + old.substr(1));
  auto again = store.entries();
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[0], next);
  EXPECT_EQ(std::vector<HistoryEntry>(again.begin() + 1, again.end()), entries);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// get_history answers the list's text: the file's own bytes for a file in the
// written form, "[]" for what reads as an empty list.
TEST(HistoryStoreBytes, TheListIsAnsweredAsTheFileHoldsIt) {
  TempHome home;
  HistoryStore store([&] { return home.data_folder(); });
  const auto path = home.data_folder() / "history.json";
  EXPECT_EQ(store.list_text(), "[]");
  std::filesystem::create_directories(home.data_folder());
  for (const std::string& text :
       {old_file(), " " + old_file() + "\n", std::string("[{\"id\":"), std::string("[\"\xff\"]")}) {
    write_text(path, text);
    EXPECT_EQ(store.list_text(), history_list_to_json(store.entries())) << text;
  }
}

}  // namespace
}  // namespace qv
