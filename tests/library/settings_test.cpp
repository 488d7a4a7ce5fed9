#include "commands/library/settings.h"

#include <sys/stat.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/without_blocking.h"

namespace qv {
namespace {

using test::read_text;
using test::TempHome;
using test::write_text;

CommandResult error(std::string text) {
  return std::unexpected(std::move(text));
}

struct SettingsTest : ::testing::Test {
  TempHome home;
  std::filesystem::path file(const char* name) const { return home.data_folder() / name; }
  void prepare() { std::filesystem::create_directories(home.data_folder()); }
};

TEST_F(SettingsTest, GettersAnswerDefaultsAndCreateTheDataFolder) {
  ASSERT_FALSE(std::filesystem::exists(home.data_folder()));
  EXPECT_EQ(get_language(), JsonValue(""));
  EXPECT_TRUE(std::filesystem::is_directory(home.data_folder()));
  EXPECT_EQ(get_draw_mode(), JsonValue("latest"));
  EXPECT_EQ(get_last_draw_mode(), JsonValue("circle"));
  EXPECT_EQ(get_onboarding_done(), JsonValue(false));
}

TEST_F(SettingsTest, SettersWriteTheBareValue) {
  struct Case {
    CommandResult (*set)(std::string_view);
    CommandResult (*get)();
    const char* sent;
    const char* file_name;
    const char* written;
  };
  const Case cases[] = {
      {set_language, get_language, "  French\n", "language", "French"},
      {set_language, get_language, "", "language", ""},
      {set_language, get_language,
       "\xC2\xA0"
       "Deutsch\xE3\x80\x80",
       "language", "Deutsch"},
      {set_draw_mode, get_draw_mode, "highlight", "draw_mode", "highlight"},
      {set_draw_mode, get_draw_mode, "latest", "draw_mode", "latest"},
      {set_last_draw_mode, get_last_draw_mode, "circle", "last_draw_mode", "circle"},
      {set_last_draw_mode, get_last_draw_mode, "highlight", "last_draw_mode", "highlight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(c.set(c.sent), JsonValue(nullptr));
    EXPECT_EQ(read_text(file(c.file_name)), c.written);
    EXPECT_EQ(c.get(), JsonValue(c.written));
  }
}

TEST_F(SettingsTest, RefusedModesLeaveTheFileUntouched) {
  prepare();
  write_text(file("draw_mode"), "highlight");
  write_text(file("last_draw_mode"), "highlight");
  struct Case {
    CommandResult (*set)(std::string_view);
    const char* sent;
    const char* answer;
  };
  const Case cases[] = {
      {set_draw_mode, " circle", "Invalid draw mode:  circle"},
      {set_draw_mode, "Circle", "Invalid draw mode: Circle"},
      {set_draw_mode, "circle\n", "Invalid draw mode: circle\n"},
      {set_draw_mode, "", "Invalid draw mode: "},
      {set_last_draw_mode, "latest", "Invalid last draw mode: latest"},
      {set_last_draw_mode, "CIRCLE", "Invalid last draw mode: CIRCLE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(c.sent), error(c.answer)) << c.sent;
  }
  // A long value is repeated only as far as its first 1,000 characters.
  const std::string euro = "\u20AC";
  std::string long_mode;
  for (int i = 0; i < 1000; ++i) long_mode += euro;
  EXPECT_EQ(set_draw_mode(long_mode), error("Invalid draw mode: " + long_mode));
  EXPECT_EQ(set_draw_mode(long_mode + "x"), error("Invalid draw mode: " + long_mode + "\u2026"));
  EXPECT_EQ(set_draw_mode(std::string(size_t{10} << 20, 'm')),
            error("Invalid draw mode: " + std::string(1000, 'm') + "\u2026"));
  EXPECT_EQ(read_text(file("draw_mode")), "highlight");
  EXPECT_EQ(read_text(file("last_draw_mode")), "highlight");
}

TEST_F(SettingsTest, StoredContentReadsAsAValueOrTheDefault) {
  prepare();
  struct Case {
    CommandResult (*get)();
    const char* file_name;
    std::string content;
    const char* answer;
  };
  const Case cases[] = {
      {get_draw_mode, "draw_mode", "highlight\r\n", "highlight"},
      {get_draw_mode, "draw_mode", " circle ", "circle"},
      {get_draw_mode, "draw_mode", "HIGHLIGHT", "latest"},
      {get_draw_mode, "draw_mode", "circle highlight", "latest"},
      {get_draw_mode, "draw_mode",
       "\xEF\xBB\xBF"
       "circle",
       "latest"},
      {get_draw_mode, "draw_mode", "circle\xFF", "latest"},
      {get_draw_mode, "draw_mode", " \n", "latest"},
      {get_last_draw_mode, "last_draw_mode", "latest", "circle"},
      {get_last_draw_mode, "last_draw_mode", "\thighlight\n", "highlight"},
      {get_language, "language",
       "\xEF\xBB\xBF"
       "French",
       "\xEF\xBB\xBF"
       "French"},
      {get_language, "language",
       "Fran\xE7"
       "ais",
       ""},
      {get_language, "language", "  Portugu\xC3\xAAs (Brasil)\n", "Portugu\xC3\xAAs (Brasil)"},
  };
  for (const auto& c : cases) {
    write_text(file(c.file_name), c.content);
    EXPECT_EQ(c.get(), JsonValue(c.answer)) << c.file_name << ": " << c.content;
  }
}

TEST_F(SettingsTest, OnboardingCountsByExistenceAlone) {
  EXPECT_EQ(get_onboarding_done(), JsonValue(false));
  EXPECT_EQ(set_onboarding_done(), JsonValue(nullptr));
  EXPECT_EQ(set_onboarding_done(), JsonValue(nullptr));
  EXPECT_EQ(read_text(file("onboarding_done")), "1");
  EXPECT_EQ(get_onboarding_done(), JsonValue(true));

  for (const char* content : {"", "0"}) {
    write_text(file("onboarding_done"), content);
    EXPECT_EQ(get_onboarding_done(), JsonValue(true)) << '"' << content << '"';
  }
}

TEST_F(SettingsTest, AFolderInTheWayReadsAsDefaultAndFailsTheSet) {
  prepare();
  for (const char* name : {"language", "draw_mode", "last_draw_mode", "onboarding_done"})
    std::filesystem::create_directory(file(name));
  const std::string cause = "Is a directory (os error 21)";

  EXPECT_EQ(get_language(), JsonValue(""));
  EXPECT_EQ(get_draw_mode(), JsonValue("latest"));
  EXPECT_EQ(get_last_draw_mode(), JsonValue("circle"));
  EXPECT_EQ(get_onboarding_done(), JsonValue(true));

  EXPECT_EQ(set_language("French"), error("Failed to save language: " + cause));
  EXPECT_EQ(set_draw_mode("circle"), error("Failed to save draw mode: " + cause));
  EXPECT_EQ(set_last_draw_mode("circle"), error("Failed to save last draw mode: " + cause));
  EXPECT_EQ(set_onboarding_done(), error("Failed to save onboarding state: " + cause));
  EXPECT_TRUE(std::filesystem::is_directory(file("onboarding_done")));
}

TEST_F(SettingsTest, EveryWrittenFileIsTheUsersAlone) {
  ::umask(022);
  EXPECT_EQ(set_language("French"), JsonValue(nullptr));
  EXPECT_EQ(set_draw_mode("circle"), JsonValue(nullptr));
  EXPECT_EQ(set_last_draw_mode("highlight"), JsonValue(nullptr));
  EXPECT_EQ(set_onboarding_done(), JsonValue(nullptr));
  for (const char* name : {"language", "draw_mode", "last_draw_mode", "onboarding_done"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST_F(SettingsTest, ALinkInThePlaceOfASettingIsReplacedNeverWrittenThrough) {
  prepare();
  const auto outside = home.root() / "elsewhere.txt";
  write_text(outside, "someone else's file");
  std::filesystem::create_symlink(outside, file("language"));
  std::filesystem::create_symlink(outside, file("draw_mode"));
  EXPECT_EQ(set_language("French"), JsonValue(nullptr));
  EXPECT_EQ(set_draw_mode("circle"), JsonValue(nullptr));
  EXPECT_EQ(read_text(outside), "someone else's file");
  EXPECT_EQ(get_language(), JsonValue("French"));
  EXPECT_EQ(get_draw_mode(), JsonValue("circle"));
}

TEST_F(SettingsTest, AValueTooLongIsRefusedAndAFileTooLongReadsAsTheDefault) {
  EXPECT_EQ(set_language("French"), JsonValue(nullptr));
  EXPECT_EQ(set_language(std::string(100 * 1024, 'x')),
            error("Failed to save language: the value is longer than 1024 bytes"));
  EXPECT_EQ(read_text(file("language")), "French");
  // White space around a value does not count.
  EXPECT_EQ(set_language("  " + std::string(1024, 'x') + "\n"), JsonValue(nullptr));
  EXPECT_EQ(get_language(), JsonValue(std::string(1024, 'x')));

  // Someone else wrote it: a file past the readers' limit is no value at all.
  write_text(file("language"), std::string(8 * 1024, 'x'));
  EXPECT_EQ(get_language(), JsonValue(""));
}

TEST_F(SettingsTest, AFifoInThePlaceOfASettingReadsAsTheDefaultWithoutWaiting) {
  prepare();
  for (const char* name : {"language", "draw_mode", "last_draw_mode"})
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
  const auto answers = test::without_blocking(
      [] {
        return std::vector<CommandResult>{get_language(), get_draw_mode(), get_last_draw_mode()};
      },
      [&] {
        for (const char* name : {"language", "draw_mode", "last_draw_mode"})
          write_text(file(name), "");
      });
  EXPECT_EQ(answers,
            (std::vector<CommandResult>{JsonValue(""), JsonValue("latest"), JsonValue("circle")}));
  // A set replaces the FIFO with the file.
  EXPECT_EQ(set_language("French"), JsonValue(nullptr));
  EXPECT_TRUE(std::filesystem::is_regular_file(file("language")));
}

}  // namespace
}  // namespace qv
