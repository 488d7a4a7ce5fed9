#pragma once

// The native half of the page bridge: takes each call a page posts, checks who
// may make it, answers the framework's own commands, hands the rest to the
// program's command handler, and carries answers, channel messages and events
// back through one ordered queue. Pure: the web view side is behind
// PendingReply and DeliverySink, so this runs in tests without a display.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/call.h"
#include "framework/caller.h"
#include "framework/delivery_queue.h"
#include "framework/page_registry.h"

namespace qv::fw {

// Reply slot that can also refuse outright (no envelope: the page is not ours).
class CallReply : public PendingReply {
 public:
  virtual void refuse(std::string message) = 0;
};

// Whether `caller` may call framework command `command`.
using AccessDecision = std::function<bool(std::string_view command, const Caller& caller)>;
// A framework command implemented natively; runs on the main thread.
using FrameworkCommand =
    std::function<void(const Caller& caller, const JsonValue& args, Responder respond)>;

class Bridge {
 public:
  struct Hooks {
    CommandHandler dispatch;
    AccessDecision allowed;
    std::function<void()> wake;  // schedule flush() on the main thread
    // Lets go of a large answer's text once the page has been sent all of it
    // (by default where that happens).
    DeliveryQueue::Release release;
    // The view showing window `label`, for events sent to one window (main thread).
    std::function<std::optional<uint64_t>(std::string_view label)> view_of_label;
  };

  explicit Bridge(Hooks hooks);

  // Main thread: a page posted `message`.
  void handle_call(const Caller& caller, std::string_view message,
                   std::shared_ptr<CallReply> reply);

  // Any thread: sends an event to every page listening; false when the payload
  // is not JSON.
  bool emit(std::string_view event, std::string payload_json);

  void add_framework_command(std::string name, FrameworkCommand command);

  // Main thread: hands queued work to the pages.
  void flush(DeliverySink& sink);

  PageRegistry& pages() { return shared_->pages; }

  // What channels and responders keep alive, even past the bridge itself.
  struct Shared {
    Shared(std::function<void()> wake, DeliveryQueue::Release release)
        : queue(std::move(wake), std::move(release)) {}
    DeliveryQueue queue;
    PageRegistry pages;
    std::atomic<uint64_t> next_answer_id{1};
  };
  std::shared_ptr<Shared> shared() const { return shared_; }

 private:
  Responder responder_for(std::shared_ptr<CallReply> reply, PageRef page);
  void add_event_commands();

  Hooks hooks_;
  std::shared_ptr<Shared> shared_;
  std::map<std::string, FrameworkCommand, std::less<>> framework_commands_;
};

// Queues an event for every page listening to it (one view's pages when
// `only_view` is set). Any thread.
void emit_to_pages(Bridge::Shared& shared, std::string_view event, std::string_view payload_json,
                   std::optional<uint64_t> only_view = std::nullopt);

}  // namespace qv::fw
