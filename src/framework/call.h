#pragma once

// A page's call of one of the program's own commands as the framework hands it
// over, and how the program answers it: JSON values and texts only
// (base/call_answer.h), so that the framework knows none of the command
// library's types.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/call_answer.h"

namespace qv::fw {

using qv::Channel;
using qv::JsonText;
using qv::JsonValue;
using qv::Responder;
using qv::TextResult;
using CallResult = qv::CommandResult;

// Where a call of the program's own commands comes from.
struct ProgramCall {
  std::string window_label;  // the window whose page made the call
  // Opens the channel with the id a channel marker of the arguments carries
  // (docs/bridge.md); null when it cannot.
  std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
};

// The program's commands: name, arguments object text, where the call comes
// from, responder. Main thread.
using CommandHandler = std::function<void(std::string_view name, std::string_view args_json,
                                          ProgramCall call, Responder respond)>;

}  // namespace qv::fw
