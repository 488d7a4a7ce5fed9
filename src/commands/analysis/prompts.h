#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/analysis/answer_sink.h"

namespace qv {

// The question asked when the request carries none (null, not "").
inline constexpr std::string_view DEFAULT_USER_QUESTION =
    "Analyze it and provide the most relevant observations, issues, explanations, or next steps "
    "based on the current app and window context. Avoid speculation and state uncertainty briefly "
    "when necessary.";

// The opening, the directive, the rules, then " Always reply in {}." when a
// language is present and not empty (blanks count as a language).
std::string build_system_prompt(std::string_view persona_directive,
                                const std::optional<std::string>& language);

// Where the user is and what is asked; the names go in exactly as received.
std::string build_user_message(std::string_view app_name, std::string_view window_title,
                               const std::optional<std::string>& user_question);

// The answer given instead of a service call while debug mode is on.
std::string debug_answer_text(std::string_view system_prompt, std::string_view user_message);

// Logs the debug line, prints the answer to standard output, then gives it to
// `sink` as one piece and as the whole. An answer past kAnswerLimit is neither
// printed nor given: the sink gets kAnswerTooLong, which is also the error.
std::expected<void, std::string> send_debug_answer(std::string_view system_prompt,
                                                   std::string_view user_message, AnswerSink& sink);

}  // namespace qv
