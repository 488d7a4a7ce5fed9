#pragma once

// The analysis call's request and the messages streamed back on its channel.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "records/call_args.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace qv {

struct AnalyzeRequest {
  std::string base64_image;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> user_question;  // none: the default question
  std::optional<std::string> language;       // none or empty: no language instruction
  bool operator==(const AnalyzeRequest&) const = default;
};

// The three kinds of channel message, each written as {"type": ..., <field>: ...}.
struct StreamDelta {
  std::string text;
  bool operator==(const StreamDelta&) const = default;
};
struct StreamDone {
  std::string full_text;
  bool operator==(const StreamDone&) const = default;
};
struct StreamError {
  std::string message;
  bool operator==(const StreamError&) const = default;
};
using AnalyzeStreamEvent = std::variant<StreamDelta, StreamDone, StreamError>;

// Reads an AnalyzeRequest in object form or array form (4 or 5 elements).
std::expected<AnalyzeRequest, JsonFault> analyze_request_from_value_map(const JsonNode& node,
                                                                        JsonSource source);

// The argument "request" of analyze_with_claude, or the bridge's error text.
std::expected<AnalyzeRequest, std::string> analyze_request_arg(const CallArgs& args);

JsonValue stream_event_to_value(const AnalyzeStreamEvent& event);
// The compact text a channel carries.
std::string stream_event_to_json(const AnalyzeStreamEvent& event);

}  // namespace qv
