/*
 * Drives the history commands and the store behind them against a real history.json in a temporary
 * home. Most tests go through the fixture, which dispatches a command by name to a task pool and
 * waits for its answer, then reads the file itself to see what was stored. Others put a damaged,
 * foreign or odd file in place first, or use HistoryStore directly for bounds and failed writes.
 * Throughout, the list is newest first, a save replaces the file, and content that cannot be read
 * counts as an empty list.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/library/history_commands.h"
#include "commands/library/history_store.h"
#include "commands/library/text_bounds.h"
#include "lib/dispatcher.h"
#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The id also goes into the answer text, so entry("2") holds "answer 2" and a mixed-up entry shows
// in either field. Passing std::nullopt gives an entry without an image, which is written as null.
HistoryEntry entry(std::string id, std::optional<std::string> image = "aW1n") {
  return {.id = id,
          .timestamp = "2025-01-02T03:04:05.678Z",
          .app_name = "Code",
          .window_title = "main.cpp",
          .result_text = "answer " + id,
          .screenshot_base64 = std::move(image)};
}

// Uses the program's own serializer, so expected file contents built from this follow its key
// order and escaping. The literal JSON in the first test below pins that form down independently.
std::string entry_json(const HistoryEntry& e) {
  std::string out;
  serialize_history_entry(out, e);
  return out;
}

std::vector<std::string> ids_of(const std::vector<HistoryEntry>& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  return ids;
}

// The three commands as the pages reach them: through the table, each call a task.
class HistoryCommands : public ::testing::Test {
 protected:
  HistoryCommands() { add_history_commands(table_); }

  // Turns the asynchronous dispatch into a plain call. The callback holds `answer` by reference,
  // so this must not return before get() has the result; a command that never responds would hang
  // the test here.
  CommandResult call(std::string_view name, std::string_view args_json = "{}") {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    dispatch_command(table_, pool_, name, args_json, {},
                     [&answer](CommandResult result) { answer.set_value(std::move(result)); });
    return future.get();
  }
  CommandResult save(const HistoryEntry& e) {
    return call("save_history_entry", R"({"entry":)" + entry_json(e) + "}");
  }
  // Reads the file directly rather than through get_history, which would answer a damaged file
  // with an empty list and hide the damage. A file that does not parse is recorded as a failure,
  // and the test goes on with an empty list.
  std::vector<HistoryEntry> stored() {
    auto list = parse_history_json(read_text(file()));
    EXPECT_TRUE(list.has_value()) << list.error();
    return list.value_or(std::vector<HistoryEntry>{});
  }
  std::filesystem::path file() const { return home_.data_folder() / "history.json"; }
  // Writes the file without the commands, so it may hold more entries than a save would keep.
  // "old0" comes first and so counts as the newest. The folder is made here because no save has
  // run yet to make it.
  void write_list(size_t count) {
    std::vector<HistoryEntry> list;
    for (size_t i = 0; i < count; ++i) list.push_back(entry(fmt::format("old{}", i)));
    std::filesystem::create_directories(home_.data_folder());
    write_text(file(), history_list_to_json(list));
  }

  TempHome home_;
  CommandTable table_;
  // Declared last and so destroyed first, ahead of the table and the temporary home that its tasks
  // work with.
  TaskPool pool_;
};

TEST_F(HistoryCommands, WithoutAFileEachCommandStartsFromNothing) {
  EXPECT_EQ(call("get_history")->dump(), "[]");
  // Reading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_EQ(*save(entry("1", std::nullopt)), JsonValue(nullptr));
  EXPECT_EQ(read_text(file()),
            R"([{"id":"1","timestamp":"2025-01-02T03:04:05.678Z","app_name":"Code",)"
            R"("window_title":"main.cpp","result_text":"answer 1","screenshot_base64":null}])");

  ASSERT_EQ(*call("clear_history"), JsonValue(nullptr));
  EXPECT_EQ(read_text(file()), "[]");
  EXPECT_EQ(call("get_history")->dump(), "[]");

  // Clearing writes an empty list rather than deleting the file, and does so even when there was
  // none.
  std::filesystem::remove(file());
  ASSERT_TRUE(call("clear_history").has_value());
  EXPECT_EQ(read_text(file()), "[]");
}

TEST_F(HistoryCommands, SavesPutTheNewestFirstAndKeepAHundred) {
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(save(entry(std::to_string(i))).has_value());
  auto list = stored();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "100");
  EXPECT_EQ(list.back().id, "1");

  // The 101st save pushes out the oldest entry: the list runs from "101" down to "2", and "1" is
  // gone.
  ASSERT_TRUE(save(entry("101")).has_value());
  list = stored();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "101");
  EXPECT_EQ(list[1].id, "100");
  EXPECT_EQ(list.back().id, "2");
}

TEST_F(HistoryCommands, ALongerFileIsAnsweredWholeAndCutAtTheNextSave) {
  write_list(150);
  auto answered = call("get_history");
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->size(), 150u);
  EXPECT_EQ((*answered)[149]["id"], "old149");

  // Reading does not enforce the cap of 100, but saving does: "new" plus "old0" to "old98" make a
  // hundred, and the 51 entries from "old99" on are dropped.
  ASSERT_TRUE(save(entry("new")).has_value());
  const auto list = stored();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0].id, "new");
  EXPECT_EQ(list[1].id, "old0");
  EXPECT_EQ(list[99].id, "old98");
}

TEST_F(HistoryCommands, TheRowsFormAndOneWholeEntryAreReadFromTheFile) {
  HistoryEntry long_answer = entry("2");
  long_answer.result_text = std::string(300, 'x') + "\nend";
  // After these three saves the file holds, newest first, "1" without an image at index 0, "2" at
  // index 1 and the older "1" with its image at index 2. The two entries "1" differ in nothing but
  // the image, which is how the cases below tell which one was answered.
  ASSERT_TRUE(save(entry("1")).has_value());
  ASSERT_TRUE(save(long_answer).has_value());
  ASSERT_TRUE(save(entry("1", std::nullopt)).has_value());

  // The rows' form: every entry, each answer's start, no image; the file is untouched.
  const std::string before = read_text(file());
  auto rows = call("get_history", R"({"preview":100})");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1]["id"], "2");
  // The long answer begins with 300 letters x, so a preview of 100 stops well before its line
  // break; "answer 1" is shorter than the preview and comes whole.
  EXPECT_EQ((*rows)[1]["result_text"], std::string(100, 'x'));
  EXPECT_EQ((*rows)[2]["result_text"], "answer 1");
  for (const auto& row : *rows) EXPECT_TRUE(row["screenshot_base64"].is_null());
  EXPECT_EQ(read_text(file()), before);
  // Null is no preview: the whole list, as without the argument.
  EXPECT_EQ(call("get_history", R"({"preview":null})"), call("get_history"));
  EXPECT_EQ((*call("get_history"))[1]["result_text"], long_answer.result_text);

  // One whole entry by id; the index tells apart the two entries "1".
  struct Case {
    std::string args;
    std::string answer;
  };
  // The index is a position in the list and counts only if the entry there has the id asked for.
  // Index 2 finds the older "1"; at index 1 lies "2", so the lookup falls back to the first entry
  // with the id, as it does for a null or absent index. An unknown id is answered with null, not
  // an error.
  const Case cases[] = {
      {R"({"id":"2"})", entry_json(long_answer)},
      {R"({"id":"1"})", entry_json(entry("1", std::nullopt))},
      {R"({"id":"1","index":2})", entry_json(entry("1"))},
      {R"({"id":"1","index":1})", entry_json(entry("1", std::nullopt))},
      {R"({"id":"1","index":null})", entry_json(entry("1", std::nullopt))},
      {R"({"id":"9"})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = call("get_history_entry", c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The expected text is parsed and dumped again so that both sides have the same layout,
    // whichever way the entry was written.
    EXPECT_EQ(answer->dump(), JsonValue::parse(c.answer).dump());
  }

  // A missing or unreadable file: no rows and no entry.
  for (const std::string& stored : {std::string("not json"), std::string("[\xff]")}) {
    write_text(file(), stored);
    EXPECT_EQ(call("get_history", R"({"preview":100})")->dump(), "[]");
    EXPECT_EQ(call("get_history_entry", R"({"id":"1"})")->dump(), "null");
  }
  std::filesystem::remove(file());
  EXPECT_EQ(call("get_history", R"({"preview":100})")->dump(), "[]");
  EXPECT_EQ(call("get_history_entry", R"({"id":"1"})")->dump(), "null");
}

// The rows and where each entry lies are kept between calls: whatever changed
// the file since, they answer what it holds now.
TEST_F(HistoryCommands, TheRowsAndEntriesFollowEveryChangeOfTheFile) {
  // Each call of this lambda or the next is a separate command, so what was kept from the one
  // before is put to the test. The sequence below alternates them on purpose: a change must be
  // noticed by whichever is asked first.
  const auto rows = [this] {
    const auto list = call("get_history", R"({"preview":10})");
    std::vector<std::string> ids;
    for (const auto& row : *list) ids.push_back(row["id"]);
    return ids;
  };
  const auto answer_of = [this](const std::string& id) {
    const auto entry = call("get_history_entry", R"({"id":")" + id + R"("})");
    return entry->is_null() ? std::string("none") : (*entry)["result_text"].get<std::string>();
  };
  write_list(2);
  EXPECT_THAT(rows(), ElementsAre("old0", "old1"));
  EXPECT_EQ(answer_of("old1"), "answer old1");

  // Our own save and clear.
  ASSERT_TRUE(save(entry("new")).has_value());
  EXPECT_THAT(rows(), ElementsAre("new", "old0", "old1"));
  EXPECT_EQ(answer_of("new"), "answer new");
  EXPECT_EQ(answer_of("old1"), "answer old1");
  ASSERT_TRUE(call("clear_history").has_value());
  EXPECT_THAT(rows(), IsEmpty());
  EXPECT_EQ(answer_of("old1"), "none");

  // Another writer: a new file, where the same id lies elsewhere.
  HistoryEntry moved = entry("old1");
  moved.result_text = "moved further along";
  write_text(file(), history_list_to_json({entry("other"), moved}));
  EXPECT_THAT(rows(), ElementsAre("other", "old1"));
  // No rows are asked for between this write and the lookup. The entry has moved from position 1
  // to position 2, so a lookup that trusted the place kept from the previous call would answer
  // with the wrong bytes.
  write_text(file(), history_list_to_json({entry("first"), entry("other"), moved}));
  EXPECT_EQ(answer_of("old1"), "moved further along");
  // The same file written again in place, bytes of the same length.
  EXPECT_THAT(rows(), ElementsAre("first", "other", "old1"));
  std::string same_size = read_text(file());
  // "further" and "farther" have the same length, so neither the file's size nor the place of any
  // entry changes.
  same_size.replace(same_size.find("moved further"), 13, "moved farther");
  write_text(file(), same_size);
  // Two writes can fall within one tick of the file system's clock. Moving the time on by a second
  // makes sure it differs, since the size gives no sign of the change.
  std::filesystem::last_write_time(
      file(), std::filesystem::last_write_time(file()) + std::chrono::seconds(1));
  EXPECT_EQ(answer_of("old1"), "moved farther along");
  // Gone.
  std::filesystem::remove(file());
  EXPECT_EQ(answer_of("old1"), "none");
  EXPECT_THAT(rows(), IsEmpty());
}

TEST_F(HistoryCommands, ABadPreviewOrEntryArgumentIsRefused) {
  // With "old0" and "old1" in place, the list and the entry asked for exist, so the refusals come
  // from the arguments alone.
  write_list(2);
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"get_history", R"({"preview":"100"})",
       R"(invalid args `preview` for command `get_history`: invalid type: string "100", expected usize)"},
      {"get_history", R"({"preview":-1})",
       "invalid args `preview` for command `get_history`: invalid type: integer `-1`, expected "
       "usize"},
      {"get_history", R"({"preview":1.5})",
       "invalid args `preview` for command `get_history`: invalid type: floating point `1.5`, "
       "expected usize"},
      {"get_history_entry", "{}", "command get_history_entry missing required key id"},
      {"get_history_entry", R"({"id":1})",
       "invalid args `id` for command `get_history_entry`: invalid type: integer `1`, expected a "
       "string"},
      {"get_history_entry", R"({"id":"old0","index":"0"})",
       R"(invalid args `index` for command `get_history_entry`: invalid type: string "0", expected usize)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.command, c.args), CommandResult(std::unexpected(c.error)));
  }
}

TEST_F(HistoryCommands, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextSave) {
  const std::string valid = entry_json(entry("a"));
  std::string invalid_utf8 = "[" + valid + "]";
  // The literal is split after \xff because a hex escape takes in every hex digit that follows:
  // "\xffde" would be read as one escape, too large for a char.
  invalid_utf8.replace(invalid_utf8.find("Code"), 4,
                       "C\xff"
                       "de");
  const std::string without_result =
      R"({"id":"b","timestamp":"t","app_name":"x","window_title":"y"})";
  // One bad part spoils the whole list. In the third case "a" is sound and only "b" lacks its
  // result_text, yet the answer is empty and "a" is not carried into the next save. Text after the
  // closing bracket, an object in place of the list and a stray byte inside a string count as
  // damage as well.
  for (const std::string& damaged : std::vector<std::string>{
           std::string("not json"), std::string(""), "[" + valid + "," + without_result + "]",
           "[" + valid + "] x", std::string("{}"), invalid_utf8}) {
    SCOPED_TRACE(damaged);
    std::filesystem::create_directories(home_.data_folder());
    write_text(file(), damaged);
    EXPECT_EQ(call("get_history")->dump(), "[]");
    ASSERT_TRUE(save(entry("new")).has_value());
    EXPECT_THAT(ids_of(stored()), ElementsAre("new"));
  }
}

TEST_F(HistoryCommands, ADamagedFileIsKeptBesideItBeforeTheNextSaveReplacesIt) {
  write_list(5);
  std::string truncated = read_text(file());
  // Losing the last 30 bytes takes off the closing brackets, so the file no longer parses,
  // although its first four entries are still complete. That is content worth keeping beside the
  // new file.
  truncated.resize(truncated.size() - 30);
  write_text(file(), truncated);
  ::chmod(file().c_str(), 0644);
  EXPECT_EQ(call("get_history")->dump(), "[]");

  ASSERT_EQ(*save(entry("new")), JsonValue(nullptr));
  EXPECT_THAT(ids_of(stored()), ElementsAre("new"));
  std::vector<std::filesystem::path> kept;
  for (const auto& item : std::filesystem::directory_iterator(home_.data_folder())) {
    if (item.path().filename().string().starts_with("history.json.corrupt-"))
      kept.push_back(item.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), truncated);
  // The damaged file was given mode 0644 above. Both the copy and the new file must be readable
  // and writable by the owner alone, so the old mode may not be carried over.
  EXPECT_EQ(std::filesystem::status(kept[0]).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A sound file is never copied.
  ASSERT_TRUE(save(entry("newer")).has_value());
  // The count is still one, the copy from the damaged file: the save just made found a sound file.
  size_t copies = 0;
  for (const auto& item : std::filesystem::directory_iterator(home_.data_folder()))
    copies += item.path().filename().string().starts_with("history.json.corrupt-");
  EXPECT_EQ(copies, 1u);
}

TEST_F(HistoryCommands, AnEntryWithATextPastItsBoundIsRefusedAndNothingIsWritten) {
  HistoryStore store([this] { return home_.data_folder(); });
  std::filesystem::create_directories(home_.data_folder());
  // Every text at its bound: a crop of a whole 4K screen fits with room to spare.
  HistoryEntry largest = entry("1");
  // The bounds are inclusive. Each text here has exactly its limit and the entry is stored; the
  // cases below go one byte over and are refused.
  largest.id = std::string(kShortTextLimit, '1');
  largest.timestamp = std::string(kShortTextLimit, 't');
  largest.app_name = std::string(kShortTextLimit, 'a');
  largest.window_title = std::string(kShortTextLimit, 'w');
  largest.result_text = std::string(kAnswerLimit, 'r');
  largest.screenshot_base64 = std::string(kImageTextLimit, 'i');
  ASSERT_TRUE(store.save(largest));
  EXPECT_TRUE(store.entries() == std::vector<HistoryEntry>{largest});
  // Every write replaces the file: the same one still there means none happened.
  const auto identity = [this] {
    // A replaced file normally gets another inode number, so comparing it with the size shows a
    // rewrite even when the new content is equally long.
    struct stat st {};
    ::stat(file().c_str(), &st);
    return std::pair(st.st_ino, st.st_size);
  };
  const auto before = identity();

  struct Case {
    // A pointer to member lets each row name the field to lengthen, while the other fields keep
    // their short values from entry(), so one bound is tested at a time.
    std::string HistoryEntry::*field;
    size_t size;
    std::string error;
  };
  const Case cases[] = {
      {&HistoryEntry::id, kShortTextLimit + 1, "id is longer than 65536 bytes"},
      {&HistoryEntry::timestamp, kShortTextLimit + 1, "timestamp is longer than 65536 bytes"},
      {&HistoryEntry::app_name, kShortTextLimit + 1, "app_name is longer than 65536 bytes"},
      {&HistoryEntry::window_title, kShortTextLimit + 1, "window_title is longer than 65536 bytes"},
      {&HistoryEntry::result_text, kAnswerLimit + 1, "result_text is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    HistoryEntry e = entry("2");
    e.*c.field = std::string(c.size, 'x');
    EXPECT_EQ(store.save(e), std::unexpected(c.error));
  }
  // The image is tested apart from the table because it is an optional string, which the table's
  // pointer type cannot point to.
  EXPECT_EQ(store.save(entry("3", std::string(kImageTextLimit + 1, 'i'))),
            std::unexpected(std::string("screenshot_base64 is longer than 67108864 bytes")));
  EXPECT_EQ(identity(), before);

  // The command answers the refusal as its error.
  HistoryEntry long_name = entry("4");
  long_name.app_name = std::string(kShortTextLimit + 1, 'x');
  EXPECT_EQ(save(long_name),
            CommandResult(std::unexpected(std::string("app_name is longer than 65536 bytes"))));
  EXPECT_EQ(identity(), before);
}

TEST_F(HistoryCommands, TwoDamagedFilesKeptInOneSecondBothSurvive) {
  std::filesystem::create_directories(home_.data_folder());
  // Each turn damages the file again and saves over it, so the second copy is made right after the
  // first. If both took the same name, the second would overwrite the first and one text would be
  // missing below.
  for (const char* damaged : {"[{\"first", "[{\"second"}) {
    write_text(file(), damaged);
    ASSERT_EQ(*save(entry("new")), JsonValue(nullptr));
  }
  std::vector<std::string> contents;
  for (const auto& item : std::filesystem::directory_iterator(home_.data_folder())) {
    if (item.path().filename().string().starts_with("history.json.corrupt-"))
      contents.push_back(read_text(item.path()));
  }
  // A directory is listed in no particular order.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"[{\"first", "[{\"second"}));
}

TEST_F(HistoryCommands, AFifoInThePlaceOfTheFileCountsAsMissingAndHoldsNoLock) {
  std::filesystem::create_directories(home_.data_folder());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const auto got = test::without_blocking_on(file(), [&] {
    std::vector<CommandResult> out;
    // The order matters. The first read finds no list in the FIFO, the save then puts a regular
    // file in its place, and the second read finds the one entry. A read stuck on the FIFO with
    // the store's lock held would block the save after it.
    out.push_back(call("get_history"));
    out.push_back(save(entry("1")));
    out.push_back(call("get_history"));
    return out;
  });
  EXPECT_EQ(got[0]->dump(), "[]");
  EXPECT_EQ(got[1], CommandResult(JsonValue(nullptr)));
  EXPECT_EQ(got[2]->size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(file()));
}

TEST_F(HistoryCommands, EntriesAreKeptAsSentAndNormalisedWhenWrittenAgain) {
  std::filesystem::create_directories(home_.data_folder());
  // A file as another writer might leave it: keys in a different order, an unknown "model" key, no
  // screenshot and a newline at the end.
  write_text(file(),
             "[{\"result_text\":\"r\",\"model\":[1],\"id\":\"1\",\"timestamp\":\"t\","
             "\"app_name\":\"Caf\xc3\xa9\",\"window_title\":\"w\"}]\n");
  // What the program makes of that entry, both in its answer and when a save writes it again: its
  // own key order, the unknown key dropped and the absent image written as null.
  const std::string normalised =
      R"({"id":"1","timestamp":"t","app_name":"Café","window_title":"w","result_text":"r",)"
      R"("screenshot_base64":null})";
  EXPECT_EQ(call("get_history")->dump(), "[" + normalised + "]");

  // The same id twice is stored twice; texts keep every character.
  HistoryEntry odd = entry("1", "");
  odd.result_text = "line\n\t\"quoted\"";
  ASSERT_TRUE(save(odd).has_value());
  // Ids are not unique keys. The new "1" goes in front and the older "1" stays behind it, so a
  // save neither replaces nor merges.
  EXPECT_EQ(read_text(file()), "[" + entry_json(odd) + "," + normalised + "]");
  EXPECT_THAT(read_text(file()), HasSubstr(R"("result_text":"line\n\t\"quoted\"")"));
  EXPECT_EQ(stored()[0], odd);
}

TEST_F(HistoryCommands, ABadEntryIsRefusedBeforeTheFileIsTouched) {
  write_list(3);
  const std::string before = read_text(file());
  // No entry at all, a null one, one without result_text, and one whose id is a number. The entry
  // has to be checked as a whole before the store is called, since the file must keep its exact
  // bytes.
  for (const std::string& args :
       {std::string("{}"), std::string(R"({"entry":null})"),
        std::string(R"({"entry":{"id":"1","timestamp":"t","app_name":"a","window_title":"w"}})"),
        std::string(R"({"entry":{"id":1,"timestamp":"t","app_name":"a","window_title":"w",)"
                    R"("result_text":"r"}})")}) {
    SCOPED_TRACE(args);
    auto answer = call("save_history_entry", args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error(), HasSubstr("entry"));
    EXPECT_EQ(read_text(file()), before);
  }
}

TEST_F(HistoryCommands, ConcurrentSavesAllLandAndReadersSeeWholeLists) {
  constexpr int kSaves = 50;
  std::vector<std::future<CommandResult>> answers;
  // Given its full size at once because the callbacks keep references to the elements, which a
  // growing vector would move. Save i uses slot 2i and the read sent after it slot 2i + 1, so odd
  // positions are the reads.
  std::vector<std::promise<CommandResult>> promises(kSaves * 2);
  for (int i = 0; i < kSaves; ++i) {
    for (int k = 0; k < 2; ++k) {
      auto& promise = promises[static_cast<size_t>(i * 2 + k)];
      answers.push_back(promise.get_future());
      auto respond = [&promise](CommandResult result) { promise.set_value(std::move(result)); };
      if (k == 0) {
        dispatch_command(table_, pool_, "save_history_entry",
                         R"({"entry":)" + entry_json(entry(std::to_string(i))) + "}", {}, respond);
      } else {
        dispatch_command(table_, pool_, "get_history", "{}", {}, respond);
      }
    }
  }
  for (size_t i = 0; i < answers.size(); ++i) {
    auto answer = answers[i].get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    if (i % 2 == 1) {
      // A read may run before, between or after the saves, so any length from 0 to 50 is right.
      EXPECT_LE(answer->size(), static_cast<size_t>(kSaves));
    }
  }
  const auto ids = ids_of(stored());
  // Two saves that both started from the same old list would lose one entry and leave fewer than
  // 50. Fifty is below the cap of 100, so no entry is missing for having been cut, and the set
  // shows that none is there twice.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kSaves));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<size_t>(kSaves));
}

TEST_F(HistoryCommands, AFolderInThePlaceOfTheFileGivesTheIoErrorText) {
  // Makes a directory named history.json. Saving and clearing report the system's error, whereas
  // reading answers an empty list; the directory must still be there afterwards.
  std::filesystem::create_directories(file());
  const std::string is_a_directory = "Is a directory (os error 21)";
  EXPECT_EQ(save(entry("1")).error(), is_a_directory);
  EXPECT_EQ(call("clear_history").error(), is_a_directory);
  EXPECT_EQ(call("get_history")->dump(), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

// Holds the size of files this process may write, so that a write fails part way.
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with "File too large" instead, and the store gets to handle it. The
  // hard limit is left alone, because an unprivileged process could not raise it again.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Both settings hold for the whole process, so they are put back as soon as the object's scope
  // ends.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST(HistoryStoreFiles, AFailedWriteLeavesThePreviousBytesWhole) {
  TempHome home;
  HistoryStore store([&] { return home.data_folder(); });
  std::filesystem::create_directories(home.data_folder());
  ASSERT_TRUE(store.save(entry("1")).has_value());
  const auto path = home.data_folder() / "history.json";
  const std::string before = read_text(path);
  {
    // Ten bytes more than the present file is far too little for a list with a 4096-byte image
    // added, so the write gets under way and then fails. The inner block lifts the limit before
    // the checks that follow.
    FileSizeLimit limit(before.size() + 10);
    auto saved = store.save(entry("2", std::string(4096, 'A')));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
  }
  EXPECT_EQ(read_text(path), before);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(home.data_folder())) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("history.json"));
}

}  // namespace
}  // namespace qv
