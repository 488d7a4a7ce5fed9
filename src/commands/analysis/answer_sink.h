#pragma once

#include <string_view>

namespace qv {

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
