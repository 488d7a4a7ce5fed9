// The library commands as pages reach them: through the dispatcher and the
// program's command table, with the platform's own protection (no session
// bus here, so the master key lives in the private key file).

#include "commands/library/library_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "commands/library/provider_keys.h"
#include "lib/dispatcher.h"
#include "platform/linux/linux_user_protection.h"
#include "platform/services.h"
#include "secret_texts.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::TempHome;

// Members are initialised in the order they are declared: runtime_dir needs home's path, platform
// needs protection's address, and the environment is set before protection is constructed. Keep
// that order when adding members.
struct LibraryCommands : ::testing::Test {
  TempHome home;
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv no_display{"DISPLAY", std::nullopt};
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", home.root().string()};
  AppState state;
  const LinuxUserProtection protection;
  PlatformServices platform{.protection = &protection};

  // "ok:<json>" or "err:<text>".
  std::string call(const std::string& name, const std::string& args_json = "{}",
                   const std::string& window = "main") {
    // The callback holds its own share of the promise, so an answer that comes after the ten
    // seconds are up still has a live promise to fill.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    CallContext ctx;
    ctx.window_label = window;
    ctx.state = &state;
    ctx.platform = &platform;
    dispatch_command(name, args_json, ctx, [answer](CommandResult result) {
      // dump() keeps the JSON quoting, so a string answer has its quotes after the "ok:" while an
      // error text has none. A second answer to the same call would throw, as a promise takes one
      // value.
      answer->set_value(result ? "ok:" + result->dump() : "err:" + result.error());
    });
    // A command that never answers makes the comparison fail and does not hang the test run.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
    return future.get();
  }
};

TEST_F(LibraryCommands, EveryCommandIsInTheTableAndRunsAsATask) {
  // This separate table yields just the library's own names, which are then looked up in the
  // program's table. The count below has to change whenever a library command is added or removed.
  CommandTable table;
  add_library_commands(table);
  EXPECT_EQ(table.size(), 27u);
  for (const auto& name : table.names()) {
    // ASSERT leaves the test on a missing entry, since the next line dereferences it.
    ASSERT_NE(command_table().find(name), nullptr) << name;
    EXPECT_EQ(command_table().find(name)->kind, CommandKind::kAsynchronous) << name;
  }
}

TEST_F(LibraryCommands, AKeyGoesInProtectedAndComesBackToTheMainWindowOnly) {
  // The literal is raw, so \n reaches the parser as a JSON escape. The key is kept without the
  // spaces and the newline, as the get below shows.
  EXPECT_EQ(call("set_api_key", R"({"key":"  sk-x\n"})"), "ok:null");
  const auto file = home.data_folder() / "api_key";
  const std::string content = read_text(file);
  // The hex escape ends at Q, which is no hex digit, so four bytes are compared. The byte 0xFF
  // never occurs in UTF-8 text, so no plain text key can start this way.
  EXPECT_TRUE(content.starts_with("\xFFQVP"));
  EXPECT_EQ(content.find(test::kKeyX), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(call("get_api_key"), "ok:\"sk-x\"");
  EXPECT_EQ(call("get_api_key", "{}", "overlay"), "err:Not allowed from this window");
  EXPECT_EQ(call("delete_api_key"), "ok:null");
  EXPECT_EQ(call("get_api_key"), "ok:null");

  // A later start finds the key the set wrote.
  EXPECT_EQ(call("set_gemini_key", R"({"key":"sk-1"})"), "ok:null");
  // This state starts without the key, so the value can only come from what the set left on disk.
  AppState next_start;
  restore_provider_keys(next_start, protection);
  EXPECT_EQ(next_start.gemini_key.get().value(), std::string(test::kKeyOne));
}

TEST_F(LibraryCommands, ArgumentsAreReadBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // A misspelt key and an array in place of an object both count as a missing key; a value that is
  // present but null or a number is a type error instead.
  const Case cases[] = {
      {"set_openai_key", "{}", "err:command set_openai_key missing required key key"},
      {"set_openai_key", R"({"key":5})",
       "err:invalid args `key` for command `set_openai_key`: invalid type: integer `5`, "
       "expected a string"},
      {"set_language", R"({"lang":"French"})",
       "err:command set_language missing required key language"},
      {"set_draw_mode", R"({"mode":null})",
       "err:invalid args `mode` for command `set_draw_mode`: invalid type: null, expected a "
       "string"},
      {"set_last_draw_mode", "[]", "err:command set_last_draw_mode missing required key mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name;
  // Not even the data folder may be created by a refused call.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST_F(LibraryCommands, SettingsDebugFlagAndPermissionsAnswerThroughTheBridge) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // The rows run in order on one state, so later answers depend on earlier calls. The language is
  // trimmed but a draw mode is not, so " circle" is refused and the mode stays "latest". The
  // toggle answers the new value.
  const Case cases[] = {
      {"get_language", "{}", "ok:\"\""},
      {"set_language", R"({"language":"  French\n"})", "ok:null"},
      {"get_language", R"({"ignored":1})", "ok:\"French\""},
      {"set_draw_mode", R"({"mode":" circle"})", "err:Invalid draw mode:  circle"},
      {"get_draw_mode", "{}", "ok:\"latest\""},
      {"set_last_draw_mode", R"({"mode":"latest"})", "err:Invalid last draw mode: latest"},
      {"set_last_draw_mode", R"({"mode":"highlight"})", "ok:null"},
      {"get_last_draw_mode", "{}", "ok:\"highlight\""},
      {"get_onboarding_done", "{}", "ok:false"},
      {"set_onboarding_done", R"({"x":true})", "ok:null"},
      {"get_onboarding_done", "{}", "ok:true"},
      {"get_debug_mode", "{}", "ok:false"},
      {"toggle_debug_mode", "{}", "ok:true"},
      {"get_debug_mode", "{}", "ok:true"},
      {"check_accessibility_permission", R"({"any":"thing"})", "ok:true"},
      {"open_accessibility_settings", "{}", "ok:null"},
      {"check_screen_recording_permission", "{}", R"(ok:{"granted":true})"},
      {"request_screen_recording_permission", "{}", R"(ok:{"granted":true})"},
      {"open_screen_recording_settings", "{}", "ok:null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

}  // namespace
}  // namespace qv
