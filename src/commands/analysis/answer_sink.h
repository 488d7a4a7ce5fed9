#pragma once

#include <string_view>

#include "commands/library/text_bounds.h"

namespace qv {

// What an analysis ends with, as an error message and as its error, once its
// answer would outgrow kAnswerLimit (the longest the history keeps).
inline constexpr std::string_view kAnswerTooLong =
    "The answer is too long: over 1 MiB of text, more than the history keeps";
static_assert(kAnswerLimit == 1024 * 1024, "kAnswerTooLong names the limit");

// Where a model service's answer goes as it is read: the analyze command turns
// these calls into the messages of its channel.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The next piece of the answer (possibly empty).
  virtual void on_delta(std::string_view text) = 0;
  // The whole answer; the analysis succeeded.
  virtual void on_done(std::string_view full_text) = 0;
  // The failure that the page is told about; the analysis ends with the same text.
  virtual void on_error(std::string_view message) = 0;
};

}  // namespace qv
