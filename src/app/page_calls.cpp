#include "app/page_calls.h"

#include <utility>

namespace qv {
namespace {

// A channel of the page, as the command library sees one.
class PageChannel final : public Channel {
 public:
  explicit PageChannel(std::shared_ptr<fw::Channel> channel) : channel_(std::move(channel)) {}
  bool send(std::string json_text) override { return channel_->send(std::move(json_text)); }

 private:
  std::shared_ptr<fw::Channel> channel_;
};

}  // namespace

CallContext call_context(fw::ProgramCall call, AppState& state, AppHandle& app,
                         PlatformServices& platform) {
  CallContext ctx;
  ctx.window_label = std::move(call.window_label);
  ctx.state = &state;
  ctx.app = &app;
  ctx.platform = &platform;
  if (call.open_channel) {
    ctx.open_channel = [open =
                            std::move(call.open_channel)](uint64_t id) -> std::shared_ptr<Channel> {
      std::shared_ptr<fw::Channel> channel = open(id);
      if (!channel) return nullptr;
      return std::make_shared<PageChannel>(std::move(channel));
    };
  }
  return ctx;
}

Responder command_responder(fw::Responder respond) {
  if (!respond) return {};
  auto tree = [respond](CommandResult result) { respond(std::move(result)); };
  auto text = [respond](JsonText value) { respond.answer_text(std::move(value.text)); };
  return Responder(std::move(tree), std::move(text));
}

}  // namespace qv
