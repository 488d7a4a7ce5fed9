/*
 * Calls the five permission commands directly, without a table or context, and checks that they
 * succeed with the same fixed answers however often they run.
 */
#include "commands/library/permissions.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Permissions, EveryAnswerIsFixedAndGranted) {
  const auto granted = JsonValue::parse(R"({"granted":true})");
  struct Case {
    const char* name;
    CommandResult (*command)();
    JsonValue answer;
  };
  const Case cases[] = {
      {"check_accessibility_permission", check_accessibility_permission, true},
      {"open_accessibility_settings", open_accessibility_settings, nullptr},
      {"check_screen_recording_permission", check_screen_recording_permission, granted},
      {"request_screen_recording_permission", request_screen_recording_permission, granted},
      {"open_screen_recording_settings", open_screen_recording_settings, nullptr},
  };
  // Repeating the whole list shows that neither a request nor opening the settings changes what a
  // later check answers.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      const auto answer = c.command();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->dump(), c.answer.dump()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv
