#pragma once

// The answer of one analysis as messages on the page's channel.

#include <string_view>

#include "commands/analysis/answer_sink.h"
#include "lib/command.h"

namespace qv {

// Sends each piece as it comes, in order, from the analysis's own task; the
// command answers only after its last message has been handed to the channel,
// so the page never hears the answer before the last message. A send that fails
// (the page is gone) is ignored: the analysis runs to its end all the same.
// After a done or error message nothing more is sent.
class ChannelAnswerSink final : public AnswerSink {
 public:
  explicit ChannelAnswerSink(Channel& channel) : channel_(channel) {}

  void on_delta(std::string_view text) override;
  void on_done(std::string_view full_text) override;
  void on_error(std::string_view message) override;

 private:
  void send(std::string json_text);

  Channel& channel_;
  bool ended_ = false;
};

}  // namespace qv
