/*
 * Turns a page's channel marker into an open channel, checking in turn that the key is there, that
 * its value is an object with an unsigned id, and that the call can open it.
 */
#include "lib/command_args.h"

#include <fmt/format.h>

namespace qv {

std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const CallArgs& args,
                                                                 const CallContext& ctx,
                                                                 std::string_view key) {
  auto node = args.required(key);
  if (!node) return std::unexpected(std::move(node.error()));
  const JsonNode* id =
      (*node)->kind == JsonNode::Kind::kObject ? (*node)->find(kChannelMarkerKey) : nullptr;
  if (!id || id->kind != JsonNode::Kind::kUnsigned) {
    return std::unexpected(args.invalid_argument(key, invalid_type(**node, "a channel")));
  }
  // A context without open_channel ends in the cannot-be-opened error, since calling an empty
  // std::function would throw.
  std::shared_ptr<Channel> channel =
      ctx.open_channel ? ctx.open_channel(id->unsigned_value) : nullptr;
  if (!channel) {
    return std::unexpected(args.invalid_argument(
        key, JsonFault{fmt::format("channel {} cannot be opened", id->unsigned_value),
                       (*node)->offset}));
  }
  return channel;
}

}  // namespace qv
