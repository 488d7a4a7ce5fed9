/*
 * Exercises the file helpers against real files, with a fresh temporary folder for each test.
 * Together the tests fix the life of a stored file: it is read trimmed, replaced whole through a
 * temporary beside it, and set aside under a dated name when damaged, while temporaries left by
 * interrupted writes are swept away. The data folder tests cover where these files live and that
 * only the user can open the folder. Some tests change the environment or a limit of the whole
 * process, so they must put it back.
 */
#include "base/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/data_folder.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

TEST(ReadTrimmedFile, GivesNoneOrTheTrimmedText) {
  TempDir dir;
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  };
  // Whitespace goes from both ends only, so the newline between two lines stays. The bytes EF BB
  // BF are U+FEFF, which does not count as whitespace and is kept. A file with nothing but
  // whitespace gives none, not an empty string.
  const Case cases[] = {
      {"word\r\n", "word"},
      {"  two words \n", "two words"},
      {" \n\t\r\n ", std::nullopt},
      {"", std::nullopt},
      {"ok\xFFok", std::nullopt},  // one invalid byte spoils the whole file
      {"\xEF\xBB\xBFword", "\uFEFFword"},
      {"line one\nline two\n", "line one\nline two"},
  };
  for (const auto& c : cases) {
    write_text(dir / "f", c.content);
    EXPECT_EQ(read_trimmed_file(dir / "f"), c.expected) << c.content;
  }
  // A missing file and a folder give the same none as a blank file; the caller cannot tell them
  // apart.
  EXPECT_EQ(read_trimmed_file(dir / "missing"), std::nullopt);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_trimmed_file(dir / "folder"), std::nullopt);
}

TEST(IoError, ReadsLikeTheSystemMessageWithItsNumber) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  auto r = read_file(dir / "folder");
  ASSERT_FALSE(r);
  // On Linux 21 is EISDIR and 2 is ENOENT. Other tests compare against the same wording.
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "none").error().text(), "No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, WritesWithTheGivenModeAndReplacesWhole) {
  TempDir dir;
  const auto target = dir / "key";
  ASSERT_TRUE(write_file_atomic(target, "first", 0600));
  // The second write finds the target already there and has to replace it, not fail or append.
  ASSERT_TRUE(write_file_atomic(target, "second", 0600));
  EXPECT_EQ(read_text(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomic, ReplacesALinkAtTheTargetAndNeverWritesThroughIt) {
  TempDir dir;
  const auto outside = dir / "outside.txt";
  write_text(outside, "not ours");
  std::filesystem::create_symlink(outside, dir / "language");
  // The link itself must be replaced. Opening the target for writing would follow it and overwrite
  // outside.txt. No mode is passed, so this also shows the default, 0600.
  ASSERT_TRUE(write_file_atomic(dir / "language", "French"));
  EXPECT_EQ(read_text(outside), "not ours");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "language"));
  EXPECT_EQ(read_text(dir / "language"), "French");
  // Only the user may read what we write, unless the caller says otherwise.
  EXPECT_EQ(std::filesystem::status(dir / "language").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A link to a folder is a link, not a folder in the way.
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "folder", dir / "draw_mode");
  // A check that follows links would take this for a folder and refuse, as happens with a real
  // folder in the way.
  ASSERT_TRUE(write_file_atomic(dir / "draw_mode", "circle"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
  EXPECT_EQ(read_text(dir / "draw_mode"), "circle");
}

TEST(WriteSettingFile, RefusesAValueOverTheLimitBeforeWriting) {
  TempDir dir;
  write_text(dir / "language", "French");
  // The limit is inclusive: 1025 bytes are refused here and 1024 are accepted below.
  auto refused = write_setting_file(dir / "language", std::string(kSettingValueLimit + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the value is longer than 1024 bytes");
  EXPECT_EQ(read_text(dir / "language"), "French");
  ASSERT_TRUE(write_setting_file(dir / "language", std::string(kSettingValueLimit, 'x')));
  EXPECT_EQ(read_text(dir / "language").size(), kSettingValueLimit);

  // System failures come through the same string error as the length refusal, so a caller can show
  // either as it is.
  std::filesystem::create_directory(dir / "onboarding_done");
  EXPECT_EQ(write_setting_file(dir / "onboarding_done", "1").error(),
            "Is a directory (os error 21)");
}

// A temporary's name is a dot, the target's name, ".tmp-" and six letters or digits. Cleaning up
// goes by this pattern, so a looser rule would delete files that belong to someone else.
TEST(WriteTemporaries, OnlyOurOwnLeftoversAreRemoved) {
  TempDir dir;
  const char* ours[] = {".history.json.tmp-a1B2c3", ".custom_personas.json.tmp-ZZZZZZ",
                        ".protect.key.tmp-000000", ".language.tmp-xyzXYZ"};
  // Each name misses the pattern in some way: no suffix at all, five characters instead of six, no
  // leading dot, a hyphen among the six, no target name, or the suffix of a kept damaged file.
  const char* others[] = {"history.json",
                          ".history.json.tmp-12345",
                          "history.json.tmp-abcdef",
                          ".history.json.tmp-abc-ef",
                          ".tmp-abcdef",
                          "history.json.corrupt-1700000000"};
  for (const char* name : ours) {
    EXPECT_TRUE(is_atomic_write_temporary(name)) << name;
    write_text(dir / name, "partial");
  }
  for (const char* name : others) {
    EXPECT_FALSE(is_atomic_write_temporary(name)) << name;
    write_text(dir / name, "kept");
  }
  // Named like ours but not a file we would leave: left alone.
  std::filesystem::create_directory(dir / ".folder.tmp-abcdef");
  std::filesystem::create_symlink(dir / "history.json", dir / ".link.tmp-abcdef");

  // Only the four regular files count. The folder and the link match by name but are passed over
  // because of their type.
  EXPECT_EQ(remove_write_temporaries(dir.path()), 4u);
  for (const char* name : ours) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const char* name : others) EXPECT_EQ(read_text(dir / name), "kept") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".folder.tmp-abcdef"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".link.tmp-abcdef"));
  // The link pointed here, so its target must be untouched as well.
  EXPECT_EQ(read_text(dir / "history.json"), "kept");
}

TEST(KeepDamagedFile, KeepsAPrivateCopyOfWhatTheFileHeld) {
  TempDir dir;
  const auto file = dir / "history.json";
  write_text(file, "[{\"broken");
  ::chmod(file.c_str(), 0644);
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(keep_damaged_file(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    kept.push_back(entry.path());
  // One entry means that the file was moved aside and nothing else was left in the folder.
  ASSERT_EQ(kept.size(), 1u);
  const std::string name = kept[0].filename().string();
  ASSERT_TRUE(name.starts_with("history.json.corrupt-")) << name;
  // The name ends in seconds since the epoch. The five seconds of tolerance below allow for the
  // clock moving on between reading it here and naming the copy.
  const long long seconds = std::stoll(name.substr(std::string("history.json.corrupt-").size()));
  EXPECT_NEAR(seconds,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count(),
              5);
  EXPECT_EQ(read_text(kept[0]), "[{\"broken");
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  // The damaged file was 0644; its copy must not stay readable by others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing worth keeping: an empty file, a missing one, a FIFO.
  write_text(file, "");
  // Having nothing to keep counts as success, and the empty file stays where it is.
  ASSERT_TRUE(keep_damaged_file(file));
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(keep_damaged_file(dir / "missing"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a helper that did so
  // would hang here.
  ASSERT_TRUE(keep_damaged_file(dir / "fifo"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

TEST(KeepDamagedFile, CopiesKeptWithinOneSecondEachGetANameOfTheirOwn) {
  TempDir dir;
  const auto file = dir / "history.json";
  // Copies kept earlier under every name this test's seconds can give.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Takes the plain name for 32 seconds in a row, from one before now to 30 after. Whichever
  // second the calls below fall in, they find it in use and must choose another name.
  for (auto s = now - 1; s <= now + 30; ++s)
    write_text(dir / fmt::format("history.json.corrupt-{}", s), "earlier");

  for (const char* damaged : {"first", "second", "third"}) {
    write_text(file, damaged);
    ASSERT_TRUE(keep_damaged_file(file)) << damaged;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  std::map<std::string, std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string content = read_text(entry.path());
    // Keyed by content, so a copy that overwrote another would leave fewer than three entries.
    if (content != "earlier") kept[content] = entry.path().filename().string();
  }
  ASSERT_EQ(kept.size(), 3u);
  // The seconds are followed by a hyphen and a number, which is what tells copies of one second
  // apart.
  const std::regex numbered(R"(history\.json\.corrupt-\d{10,}-\d+)");
  for (const auto& [content, name] : kept) EXPECT_TRUE(std::regex_match(name, numbered)) << name;
  EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(dir.path()), {},
                          [](const auto& e) { return read_text(e.path()) == "earlier"; }),
            32);
}

TEST(WriteFileAtomic, AFolderInTheWayFailsWithoutTouchingIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "history.json");
  // A file cannot be renamed over a folder, so the write has to fail and leave the folder as it
  // was.
  auto r = write_file_atomic(dir / "history.json", "[]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "history.json"));
}

TEST(WriteFileAtomic, AWriteFailingPartWayLeavesTheOldContentWhole) {
  TempDir dir;
  const auto target = dir / "history.json";
  write_text(target, "old content");

  // Cap the file size so that the write fails after its first bytes.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. While it is
  // ignored, the write fails with EFBIG instead, which is the error wanted here.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 100000 bytes against a limit of 4. The limit holds for every file the process writes, so it is
  // lifted right after this call, before the checks.
  auto r = write_file_atomic(target, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EFBIG);
  EXPECT_EQ(read_text(target), "old content");
  // Only the target is left: the half-written temporary was removed on failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(DataFolder, ATidiedFolderIsPrivateAndHoldsNoLeftoverTemporaries) {
  TempDir dir;
  const auto folder = dir / "com.tormelix.quorvane";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  write_text(folder / ".history.json.tmp-Ab12Cd", "partial");
  write_text(folder / "history.json", "[]");
  tidy_private_folder(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // 07777 takes in the set-id and sticky bits too, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(folder / ".history.json.tmp-Ab12Cd"));
  EXPECT_EQ(read_text(folder / "history.json"), "[]");
  // A folder that is not there is not made.
  tidy_private_folder(dir / "missing");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(DataFolder, FollowsTheXdgRuleAndIsCreatedPrivate) {
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // With neither variable set there is no user data folder, and the path falls back to the
    // current directory.
    EXPECT_EQ(user_data_dir(), std::nullopt);
    EXPECT_EQ(app_data_path(), std::filesystem::path("./com.tormelix.quorvane"));
  }
  TempDir dir;
  {
    ScopedEnv home("HOME", dir.path().string());
    // The XDG rule accepts absolute paths only, so a relative value is ignored and the default
    // below HOME is used.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(app_data_path(), dir.path() / ".local/share/com.tormelix.quorvane");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
    // The xdg folder does not exist yet, so the missing parent has to be created as well.
    const auto folder = app_data_folder();
    EXPECT_EQ(folder, dir / "xdg/com.tormelix.quorvane");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    // A parent that cannot be created still gives the path.
    write_text(dir / "plainfile", "x");
    // The parent is below a regular file, where no folder can be made.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "plainfile/sub").string());
    EXPECT_EQ(app_data_folder(), dir / "plainfile/sub/com.tormelix.quorvane");
  }
}

}  // namespace
}  // namespace qv
