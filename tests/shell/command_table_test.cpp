// The program's whole command table: every name a page may call, each with its
// kind. A command that is missing, added under another name or filed as the
// wrong kind fails here.

#include "app/command_table.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

constexpr auto kSync = CommandKind::kSynchronous;
constexpr auto kAsync = CommandKind::kAsynchronous;

// Kept in a map, so a name listed twice collapses into one entry and the size check in the test
// below shows it.
const std::map<std::string, CommandKind> kCommands = {
    // shell
    {"is_dev_build", kSync},
    {"restart_app", kAsync},
    // capture and overlay
    {"register_shortcut", kAsync},
    {"set_shortcut", kAsync},
    {"get_shortcut", kAsync},
    {"open_overlay", kAsync},
    {"show_overlay", kAsync},
    {"close_overlay", kAsync},
    {"get_overlay_screen_origin", kAsync},
    {"get_overlay_fullscreen_space", kAsync},
    {"capture_screen", kAsync},
    {"get_cached_screenshot", kAsync},
    {"get_cached_window_info", kAsync},
    {"set_cursor_hidden", kAsync},
    {"get_window_at_point", kAsync},
    {"get_active_window_info", kAsync},
    // analysis
    {"analyze_with_claude", kAsync},
    // library and settings
    {"set_api_key", kAsync},
    {"get_api_key", kAsync},
    {"delete_api_key", kAsync},
    {"set_openai_key", kAsync},
    {"get_openai_key", kAsync},
    {"delete_openai_key", kAsync},
    {"set_gemini_key", kAsync},
    {"get_gemini_key", kAsync},
    {"delete_gemini_key", kAsync},
    {"set_aiand_key", kAsync},
    {"get_aiand_key", kAsync},
    {"delete_aiand_key", kAsync},
    {"set_language", kAsync},
    {"get_language", kAsync},
    {"set_draw_mode", kAsync},
    {"get_draw_mode", kAsync},
    {"set_last_draw_mode", kAsync},
    {"get_last_draw_mode", kAsync},
    {"set_onboarding_done", kAsync},
    {"get_onboarding_done", kAsync},
    {"get_debug_mode", kAsync},
    {"toggle_debug_mode", kAsync},
    {"save_history_entry", kAsync},
    {"get_history", kAsync},
    {"get_history_entry", kAsync},
    {"clear_history", kAsync},
    {"save_custom_persona", kSync},
    {"get_custom_personas", kSync},
    {"delete_custom_persona", kSync},
    {"extract_document_text", kAsync},
    {"get_running_apps", kSync},
    {"open_image_viewer", kAsync},
    {"get_viewer_image", kAsync},
    {"check_accessibility_permission", kAsync},
    {"open_accessibility_settings", kAsync},
    {"check_screen_recording_permission", kAsync},
    {"request_screen_recording_permission", kAsync},
    {"open_screen_recording_settings", kAsync},
    // account
    {"sign_out", kSync},
    {"store_auth_from_url", kSync},
    {"store_auth_session", kSync},
    {"get_account_status", kSync},
    {"get_signin_url", kSync},
    {"open_external_url", kSync},
};

// Gives the two kinds readable words, so that a failed comparison prints them rather than an
// enum's raw value. Whatever is not kSync counts as asynchronous.
const char* kind_name(CommandKind kind) {
  return kind == kSync ? "synchronous" : "asynchronous";
}

TEST(CommandTable, HoldsExactlyTheProgramsSixtyCommandsEachOfItsKind) {
  // Checks the list itself before the program's table is held against it. One line lost or
  // repeated here would make it 60.
  ASSERT_EQ(kCommands.size(), 61u);
  size_t synchronous = 0;
  for (const auto& [name, kind] : kCommands) {
    const CommandEntry* entry = command_table().find(name);
    // Has to be an ASSERT, since the next line reads through the pointer.
    ASSERT_NE(entry, nullptr) << name << " is missing";
    // One side is made a std::string so that the texts are compared. Two const char* would be
    // compared by address.
    EXPECT_EQ(kind_name(entry->kind), std::string(kind_name(kind))) << name;
    if (kind == kSync) ++synchronous;
  }
  // The eleven are is_dev_build, the three persona commands, get_running_apps and the six account
  // commands, which leaves 50 asynchronous ones. Moving a command to the other kind means changing
  // this number along with its line in the list.
  EXPECT_EQ(synchronous, 11u);
  // The loop above finds names the table lacks; this one finds names it has beyond the list.
  for (const std::string& name : command_table().names())
    EXPECT_TRUE(kCommands.contains(name)) << name << " is not one of the program's commands";
  // Equal sizes close the comparison: with each listed name found and no stranger among names(),
  // the table holds the list and nothing more.
  EXPECT_EQ(command_table().size(), 61u);
}

}  // namespace
}  // namespace qv
