/*
 * Pins the exact text of the prompts and of the debug answer that shows them in place of a model's
 * reply. The builders are plain functions from strings to strings, so most tests compare their
 * results directly. The debug test passes both prompts through a ChannelAnswerSink into a
 * recording channel, and checks the JSON messages together with stdout and stderr.
 */
#include "commands/analysis/prompts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/analysis/channel_sink.h"
#include "lib/command.h"

namespace qv {
namespace {

// The last words of the fixed rules; a prompt without a language ends exactly here.
constexpr std::string_view kRulesEnd = "unless explicitly asked for more detail.";

TEST(SystemPrompt, IsByteExact) {
  EXPECT_EQ(build_system_prompt("Act as a tester.", std::string("French")),
            "You are an invisible, hyper-concise OS companion. Act as a tester.\n\nNever say \"In "
            "this screenshot\", \"I can see...\". Do not introduce yourself. Start answering "
            "immediately. Begin with one standalone sentence that fully summarizes your answer. "
            "Keep responses under 3 paragraphs unless explicitly asked for more detail. Always "
            "reply in French.");
}

TEST(SystemPrompt, AddsTheLanguageOnlyWhenNotEmpty) {
  struct Case {
    std::optional<std::string> language;
    std::string ending;
  };
  // Only a missing or an empty language adds nothing. A single blank counts as a language, which
  // leaves two blanks before the full stop, and quotes are passed on unescaped.
  const Case cases[] = {
      {std::nullopt, std::string(kRulesEnd)},
      {"", std::string(kRulesEnd)},
      {" ", std::string(kRulesEnd) + " Always reply in  ."},
      {"Deutsch \"formal\"", std::string(kRulesEnd) + " Always reply in Deutsch \"formal\"."},
  };
  for (const auto& c : cases) {
    const std::string prompt = build_system_prompt("X", c.language);
    EXPECT_TRUE(prompt.ends_with(c.ending)) << prompt;
  }
}

// The blank that separates the opening from the directive stays even when there is no directive,
// so the first line ends in a blank.
TEST(SystemPrompt, EmptyDirectiveLeavesTheOpeningBlankBeforeTheRules) {
  EXPECT_TRUE(build_system_prompt("", std::nullopt)
                  .starts_with("You are an invisible, hyper-concise OS companion. \n\nNever say"));
}

TEST(UserMessage, TakesTheQuestionOrTheDefaultOnlyForNone) {
  const std::string head =
      "The user is currently using the app \"Code \"beta\"\" with the window title "
      "\"main.cpp \\ x\". They have selected a region of their screen.\n\n";
  EXPECT_EQ(build_user_message("Code \"beta\"", "main.cpp \\ x", std::nullopt),
            head + std::string(DEFAULT_USER_QUESTION));
  // An empty question is still a question: the message ends after the blank line, without the
  // default.
  EXPECT_EQ(build_user_message("Code \"beta\"", "main.cpp \\ x", std::string()), head);
  // Braces in the question are plain text and are not taken for format placeholders.
  EXPECT_EQ(build_user_message("Code \"beta\"", "main.cpp \\ x", std::string("Why {} red?")),
            head + "Why {} red?");
  EXPECT_EQ(DEFAULT_USER_QUESTION,
            "Analyze it and provide the most relevant observations, issues, explanations, or next "
            "steps based on the current app and window context. Avoid speculation and state "
            "uncertainty briefly when necessary.");
}

// Records each message whether or not it is accepted; accept is only the answer given to the
// sender.
class RecordingChannel : public Channel {
 public:
  bool send(std::string json_text) override {
    messages.push_back(std::move(json_text));
    return accept;
  }
  std::vector<std::string> messages;
  bool accept = true;
};

TEST(DebugAnswer, SendsOneDeltaAndOneDoneAndPrintsTheAnswer) {
  const std::string answer =
      "[DEBUG MODE \xE2\x80\x94 no API call made]\n\nSYSTEM PROMPT:\nsys \"p\"\n\nUSER "
      "MESSAGE:\nuser\tmsg";
  EXPECT_EQ(debug_answer_text("sys \"p\"", "user\tmsg"), answer);

  // With false the channel turns down each message, yet the call still succeeds, sends both
  // messages and prints the answer.
  for (const bool page_present : {true, false}) {
    RecordingChannel channel;
    channel.accept = page_present;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ChannelAnswerSink sink(channel);
    EXPECT_TRUE(send_debug_answer("sys \"p\"", "user\tmsg", sink).has_value());
    // Both captures end before the comparisons, so that a failure message is not swallowed by
    // them.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, answer + "\n");
    EXPECT_EQ(err, "[API] debug mode \xE2\x80\x94 skipping API call, returning prompts\n");
    // The raw string spells the escapes as they appear in the JSON, while the dash stays as its
    // UTF-8 bytes.
    const std::string escaped =
        "[DEBUG MODE \xE2\x80\x94 no API call made]"
        R"(\n\nSYSTEM PROMPT:\nsys \"p\"\n\nUSER MESSAGE:\nuser\tmsg)";
    const std::vector<std::string> expected = {
        R"({"type":"delta","text":")" + escaped + R"("})",
        R"({"type":"done","full_text":")" + escaped + R"("})",
    };
    EXPECT_EQ(channel.messages, expected);
  }
}

}  // namespace
}  // namespace qv
