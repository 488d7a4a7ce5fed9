#include "base/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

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
  EXPECT_EQ(read_trimmed_file(dir / "missing"), std::nullopt);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(read_trimmed_file(dir / "folder"), std::nullopt);
}

TEST(IoError, ReadsLikeTheSystemMessageWithItsNumber) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  auto r = read_file(dir / "folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir / "none").error().text(), "No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, WritesWithTheGivenModeAndReplacesWhole) {
  TempDir dir;
  const auto target = dir / "key";
  ASSERT_TRUE(write_file_atomic(target, "first", 0600));
  ASSERT_TRUE(write_file_atomic(target, "second", 0600));
  EXPECT_EQ(read_text(target), "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFile, ReplacesTheWholeContentInPlace) {
  TempDir dir;
  const auto target = dir / "language";
  ASSERT_TRUE(write_file(target, "a longer first text"));
  ASSERT_TRUE(write_file(target, "short"));
  EXPECT_EQ(read_text(target), "short");
  ASSERT_TRUE(write_file(target, ""));
  EXPECT_EQ(read_text(target), "");

  std::filesystem::create_directory(dir / "folder");
  auto r = write_file(dir / "folder", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
}

TEST(WriteFileAtomic, AFolderInTheWayFailsWithoutTouchingIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "history.json");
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
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_file_atomic(target, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EFBIG);
  EXPECT_EQ(read_text(target), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(DataFolder, FollowsTheXdgRuleAndIsCreatedPrivate) {
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(user_data_dir(), std::nullopt);
    EXPECT_EQ(app_data_path(), std::filesystem::path("./com.tormelix.quorvane"));
  }
  TempDir dir;
  {
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(app_data_path(), dir.path() / ".local/share/com.tormelix.quorvane");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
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
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "plainfile/sub").string());
    EXPECT_EQ(app_data_folder(), dir / "plainfile/sub/com.tormelix.quorvane");
  }
}

}  // namespace
}  // namespace qv
