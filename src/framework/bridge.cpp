/*
 * Routes a page's call to a framework command or to the program's dispatch hook, and sends what
 * comes back through the delivery queue. handle_call refuses foreign origins, wraps the reply slot
 * in a Responder, parses the message and picks the handler. Responders and channels hold the
 * Shared block instead of the bridge, so they still work after it is destroyed. Events take a
 * separate path: emit_to_pages asks the page registry who listens and queues one item for each
 * page.
 */
#include "framework/bridge.h"

#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/call_texts.h"
#include "base/trace.h"
#include "framework/bridge_protocol.h"
#include "framework/capabilities.h"

namespace qv::fw {
namespace {

// Delivers one channel's messages, numbered in the order they are sent.
class BridgeChannel final : public Channel {
 public:
  BridgeChannel(std::shared_ptr<Bridge::Shared> shared, PageRef page, uint64_t id)
      : shared_(std::move(shared)), page_(page), id_(id) {}

  // False means the text was not JSON or the page has gone. Both checks come before an index is
  // taken, so a rejected message leaves no gap: valid, invalid, valid gives 0 and 1.
  bool send(std::string json_text) override {
    if (!is_json_value(json_text)) return false;
    if (!shared_->pages.alive(page_)) return false;
    // Numbering and queueing under one lock keeps index order equal to queue order.
    std::lock_guard lock(mutex_);
    shared_->queue.post_item(page_.view_id, page_.generation,
                             channel_item(id_, next_index_++, json_text));
    return true;
  }

 private:
  std::shared_ptr<Bridge::Shared> shared_;
  PageRef page_;
  uint64_t id_;
  std::mutex mutex_;
  uint64_t next_index_ = 0;
};

// A missing key and a value of another type look the same to the caller: no value.
std::optional<std::string> string_arg(const JsonValue& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string payload_text(const JsonValue& args) {
  auto it = args.find("payload");
  if (it == args.end()) return "null";
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  return it->dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

// `hooks_` must stay declared before `shared_`, which is built from it. `release` is moved out
// here, so hooks_.release is not to be used afterwards.
Bridge::Bridge(Hooks hooks)
    : hooks_(std::move(hooks)),
      shared_(std::make_shared<Shared>(hooks_.wake, std::move(hooks_.release))) {
  add_event_commands();
}

void Bridge::add_framework_command(std::string name, FrameworkCommand command) {
  // A second registration under the same name replaces the first.
  framework_commands_[std::move(name)] = std::move(command);
}

Responder Bridge::responder_for(std::shared_ptr<CallReply> reply, PageRef page) {
  // A call is answered once; the envelope is made on the answering thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Captures the shared block and the page by value and never `this`, as the answer may come from
  // another thread after the bridge has ended.
  auto send_value = [shared = shared_, reply, page](std::string value_json) {
    if (value_json.size() <= kInlineAnswerLimit)
      return shared->queue.post_reply(reply, ok_envelope(value_json));
    // The parts go first, the reply after them. An array goes in runs of whole
    // items, written into the push as they are where the page's script engine
    // reads them as JSON; anything else goes as text. A page that is gone by
    // the time a part is due gets nothing.
    const uint64_t id = shared->next_answer_id++;
    auto text = std::make_shared<const std::string>(std::move(value_json));
    DeliveryQueue& queue = shared->queue;
    size_t parts = 0;
    const auto runs = array_item_runs(*text, kAnswerPartSize);
    // Both ways of splitting give begin and end offsets into `text`. Parts are numbered from 0 and
    // the envelope carries their count: parts 0, 1 and 2 are followed by a reply that says 3.
    for (auto [begin, end] : runs ? *runs : utf8_slices(*text, kAnswerPartSize)) {
      const std::string_view piece = std::string_view(*text).substr(begin, end - begin);
      if (!runs) {
        queue.post_item(page.view_id, page.generation, text_part_item(id, parts, piece));
      } else if (reads_as_json_in_script(piece)) {
        queue.post_item(page.view_id, page.generation, items_part_head(id, parts),
                        SharedSlice{text, begin, end}, kItemsPartTail);
      } else {
        // A run holds bare items without the array's brackets, so `1,2` is sent as `[1,2]`; every
        // part of an array answer is then an array itself.
        queue.post_item(page.view_id, page.generation,
                        text_part_item(id, parts, "[" + std::string(piece) + "]"));
      }
      ++parts;
    }
    // Drops this thread's hold on the text before the reply is queued; from then on only queued
    // slices keep it alive. `runs` holds offsets, so it stays usable.
    text.reset();
    queue.post_reply(reply, parts_envelope(id, parts, runs.has_value()));
  };
  // Both answer forms share one `answered` flag: whichever comes first wins, and later answers are
  // dropped silently. An error goes straight into an envelope and is not split into parts.
  auto tree = [shared = shared_, reply, answered, send_value](CallResult result) {
    if (answered->exchange(true)) return;
    if (!result) return shared->queue.post_reply(reply, envelope_for(result));
    send_value(result->dump(-1, ' ', false, JsonValue::error_handler_t::replace));
  };
  auto text = [answered, send_value](JsonText json) {
    if (answered->exchange(true)) return;
    send_value(std::move(json.text));
  };
  return Responder(std::move(tree), std::move(text));
}

void Bridge::handle_call(const Caller& caller, std::string_view message,
                         std::shared_ptr<CallReply> reply) {
  // Checked before the message is parsed, and answered with refuse() so that a foreign page gets
  // no envelope.
  if (!caller.app_origin) {
    reply->refuse("Calls are only answered for the application's own pages");
    return;
  }
  Responder respond = responder_for(reply, caller.page);
  auto call = parse_page_call(message);
  if (!call) {
    respond(std::unexpected(call.error()));
    return;
  }
  if (tracing()) trace(fmt::format("call {} from {}", call->cmd, caller.window_label));
  if (is_framework_command(call->cmd)) {
    // Permission is asked before the name is looked up, so a forbidden command gets the refusal
    // text whether or not it exists. Without an `allowed` hook every framework command is refused.
    if (!hooks_.allowed || !hooks_.allowed(call->cmd, caller)) {
      respond(std::unexpected(refusal_text(call->cmd)));
      return;
    }
    auto it = framework_commands_.find(call->cmd);
    if (it == framework_commands_.end()) {
      respond(std::unexpected(command_not_found_text(call->cmd)));
      return;
    }
    it->second(caller, JsonValue::parse(call->args_json), std::move(respond));
    return;
  }
  ProgramCall program_call;
  program_call.window_label = caller.window_label;
  // Each call of open_channel makes a new channel whose numbering starts at 0, tied to the page
  // that made the call.
  program_call.open_channel = [shared = shared_,
                               page = caller.page](uint64_t id) -> std::shared_ptr<Channel> {
    return std::make_shared<BridgeChannel>(shared, page, id);
  };
  hooks_.dispatch(call->cmd, call->args_json, std::move(program_call), std::move(respond));
}

// True only says that the payload was JSON; it is also returned when no page listens.
bool Bridge::emit(std::string_view event, std::string payload_json) {
  if (!is_json_value(payload_json)) return false;
  emit_to_pages(*shared_, event, payload_json);
  return true;
}

// Does not check the payload: emit() does so first, and the event commands pass text dumped from a
// parsed value. The item is built once and reused for every listener.
void emit_to_pages(Bridge::Shared& shared, std::string_view event, std::string_view payload_json,
                   std::optional<uint64_t> only_view) {
  const std::string item = event_item(event, payload_json);
  for (const PageRef& page : shared.pages.listeners_of(event, only_view)) {
    shared.queue.post_item(page.view_id, page.generation, item);
  }
}

void Bridge::flush(DeliverySink& sink) {
  shared_->queue.flush(sink);
}

// These handlers may capture `this` because they are stored in the bridge's own map; the bridge
// must therefore stay at its address.
void Bridge::add_event_commands() {
  add_framework_command("plugin:event|listen", [this](const Caller& caller, const JsonValue& args,
                                                      Responder respond) {
    auto event = string_arg(args, "event");
    if (!event) return respond(std::unexpected(std::string("invalid args: missing event")));
    auto id = shared_->pages.listen(caller.page, *event);
    if (!id) return respond(std::unexpected(std::string("the page is gone")));
    // The page gets the listener's id, which it passes back as `eventId` to unlisten.
    respond(JsonValue(*id));
  });
  add_framework_command("plugin:event|unlisten", [this](const Caller& caller, const JsonValue& args,
                                                        Responder respond) {
    auto it = args.find("eventId");
    // Only a non-negative integer passes: 5 is taken, while -5, 5.0 and "5" are refused.
    if (it == args.end() || !it->is_number_unsigned())
      return respond(std::unexpected(std::string("invalid args: missing eventId")));
    shared_->pages.unlisten(caller.page, it->get<uint64_t>());
    respond(JsonValue());
  });
  add_framework_command(
      "plugin:event|emit", [this](const Caller&, const JsonValue& args, Responder respond) {
        auto event = string_arg(args, "event");
        if (!event) return respond(std::unexpected(std::string("invalid args: missing event")));
        emit_to_pages(*shared_, *event, payload_text(args));
        respond(JsonValue());
      });
  add_framework_command(
      "plugin:event|emit_to", [this](const Caller&, const JsonValue& args, Responder respond) {
        auto event = string_arg(args, "event");
        std::optional<std::string> target = string_arg(args, "target");
        // The target may be a plain label, "main", or an object holding one, {"label": "main"}.
        if (!target) {
          auto it = args.find("target");
          if (it != args.end() && it->is_object()) target = string_arg(*it, "label");
        }
        if (!event || !target)
          return respond(std::unexpected(std::string("invalid args: missing event or target")));
        auto view = hooks_.view_of_label ? hooks_.view_of_label(*target) : std::nullopt;
        // The test is needed: an empty `view` passed on as `only_view` would send the event to the
        // listeners of all windows. An unknown label sends nothing and the call still succeeds
        // with null.
        if (view) emit_to_pages(*shared_, *event, payload_text(args), view);
        respond(JsonValue());
      });
}

}  // namespace qv::fw
