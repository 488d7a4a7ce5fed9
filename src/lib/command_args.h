#pragma once

// Argument readers that need the call itself, beside those of records/call_args.h.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lib/command.h"
#include "records/call_args.h"

namespace qv {

// A channel argument: the page's marker {"__qv_channel__": <id>}, opened through
// the call. Absent: the missing-key text; anything else, or a channel that
// cannot be opened: the invalid-argument text.
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const CallArgs& args,
                                                                 const CallContext& ctx,
                                                                 std::string_view key);

}  // namespace qv
