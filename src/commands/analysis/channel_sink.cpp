/*
 * Turns the sink's three calls into JSON stream events on the channel; they share one flag, which
 * the first done or error sets and which makes later calls return without sending.
 */
#include "commands/analysis/channel_sink.h"

#include <string>

#include "records/analysis.h"

namespace qv {

void ChannelAnswerSink::on_delta(std::string_view text) {
  if (ended_) return;
  send(stream_event_to_json(StreamDelta{std::string(text)}));
}

void ChannelAnswerSink::on_done(std::string_view full_text) {
  if (ended_) return;
  ended_ = true;
  send(stream_event_to_json(StreamDone{std::string(full_text)}));
}

void ChannelAnswerSink::on_error(std::string_view message) {
  if (ended_) return;
  ended_ = true;
  send(stream_event_to_json(StreamError{std::string(message)}));
}

void ChannelAnswerSink::send(std::string json_text) {
  (void)channel_.send(std::move(json_text));
}

}  // namespace qv
