/*
 * Builds the system prompt and the user message of an analysis, and the answer that debug mode
 * gives in place of a service's. The directive is framed by a fixed opening and fixed rules, while
 * names and question are inserted unchanged. The debug path shows both finished texts to the sink
 * through the same calls a real answer makes.
 */
#include "commands/analysis/prompts.h"

#include "base/log.h"

namespace qv {
namespace {

constexpr std::string_view kOpening = "You are an invisible, hyper-concise OS companion. ";
constexpr std::string_view kRules =
    "\n\nNever say \"In this screenshot\", \"I can see...\". Do not introduce yourself. Start "
    "answering immediately. Begin with one standalone sentence that fully summarizes your answer. "
    "Keep responses under 3 paragraphs unless explicitly asked for more detail.";
// The sizes are bytes and pin the fixed texts: any edit that changes a length fails to compile
// until the number is changed too.
static_assert(kOpening.size() == 50 && kRules.size() == 250);
static_assert(DEFAULT_USER_QUESTION.size() == 199);

}  // namespace

std::string build_system_prompt(std::string_view persona_directive,
                                const std::optional<std::string>& language) {
  std::string prompt;
  prompt.append(kOpening).append(persona_directive).append(kRules);
  // A missing language and an empty one both leave the sentence out. With "German" the prompt ends
  // in " Always reply in German."
  if (language && !language->empty()) prompt.append(" Always reply in ").append(*language) += '.';
  return prompt;
}

std::string build_user_message(std::string_view app_name, std::string_view window_title,
                               const std::optional<std::string>& user_question) {
  // Only a missing question gets the default; an empty one is sent as it is. The view borrows from
  // the caller's string, which outlives the formatting below.
  const std::string_view question = user_question ? *user_question : DEFAULT_USER_QUESTION;
  return fmt::format(
      "The user is currently using the app \"{}\" with the window title \"{}\". They have selected "
      "a region of their screen.\n\n{}",
      app_name, window_title, question);
}

std::string debug_answer_text(std::string_view system_prompt, std::string_view user_message) {
  return fmt::format(
      "[DEBUG MODE \u2014 no API call made]\n\nSYSTEM PROMPT:\n{}\n\nUSER MESSAGE:\n{}",
      system_prompt, user_message);
}

std::expected<void, std::string> send_debug_answer(std::string_view system_prompt,
                                                   std::string_view user_message,
                                                   AnswerSink& sink) {
  log_line("[API] debug mode \u2014 skipping API call, returning prompts");
  const std::string answer = debug_answer_text(system_prompt, user_message);
  // A persona's directive may be as long as an answer may be.
  if (answer.size() > kAnswerLimit) {
    sink.on_error(kAnswerTooLong);
    return std::unexpected(std::string(kAnswerTooLong));
  }
  print_line(answer);
  sink.on_delta(answer);
  sink.on_done(answer);
  return {};
}

}  // namespace qv
