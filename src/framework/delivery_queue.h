#pragma once

// One ordered path from any thread to the pages. Channel messages, events and
// call answers are queued in the order they are posted and handed over on the
// main thread: each flush pushes one batch per page, then the answers, so a
// call's messages always reach the page before its answer. Pure: no GTK.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::fw {

// The answer slot of one page call. Used on the main thread only.
class PendingReply {
 public:
  virtual ~PendingReply() = default;
  virtual void send(std::string envelope_json) = 0;
};

// Where a flush hands its work; the main thread's side of the queue.
class DeliverySink {
 public:
  virtual ~DeliverySink() = default;
  // False when the page (view and page generation) no longer exists.
  virtual bool page_alive(uint64_t view_id, uint64_t generation) = 0;
  virtual void push(uint64_t view_id, std::string script) = 0;
};

class DeliveryQueue {
 public:
  // `wake` asks for a flush on the main thread soon; it is called at most once
  // per flush, from whichever thread posts first.
  explicit DeliveryQueue(std::function<void()> wake);

  void post_item(uint64_t view_id, uint64_t generation, std::string item_json);
  void post_reply(std::shared_ptr<PendingReply> reply, std::string envelope_json);

  // Main thread.
  void flush(DeliverySink& sink);

 private:
  struct Entry {
    uint64_t view_id = 0;
    uint64_t generation = 0;
    std::string text;                     // item or envelope
    std::shared_ptr<PendingReply> reply;  // set for answers
  };
  void post(Entry entry);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
  bool wake_pending_ = false;
};

}  // namespace qv::fw
