#pragma once

// One ordered path from any thread to the pages. Channel messages, events and
// call answers are queued in the order they are posted and handed over on the
// main thread: each flush pushes one batch per page, then the answers, so a
// call's messages always reach the page before its answer. A flush hands over
// about kFlushBytes of items and leaves the rest to the next main-loop turn,
// so that megabytes of answer never hold the loop at once. Pure: no GTK.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
  // `script` lasts only for the call.
  virtual void push(uint64_t view_id, std::string_view script) = 0;
  // Hands a batch of at least kDataPushBytes to the page as data, never as a
  // script: `batch` is the items' JSON array text, ASCII only (see
  // write_receive_batch), and lasts only for the call. False when the page
  // cannot be reached that way; the batch then goes as a script.
  virtual bool push_data(uint64_t /*view_id*/, std::string_view /*batch*/) { return false; }
};

// Bytes [begin, end) of a text that several items share: copied out only
// when pushed, so that a large answer is never held twice.
struct SharedSlice {
  std::shared_ptr<const std::string> text;
  size_t begin = 0;
  size_t end = 0;
};

inline constexpr size_t kFlushBytes = 1024 * 1024;
// A batch from this size on goes as data where the page can take it: the web
// process kept the text of every script of megabytes it was pushed, for good.
inline constexpr size_t kDataPushBytes = 64 * 1024;

class DeliveryQueue {
 public:
  using Release = std::function<void(std::shared_ptr<const std::string>)>;

  // `wake` asks for a flush on the main thread soon; it is called at most once
  // per flush, from whichever thread posts first. `release` gets each shared
  // text once its last item is handed over or dropped (by default it is freed
  // where that happens).
  explicit DeliveryQueue(std::function<void()> wake, Release release = {});

  void post_item(uint64_t view_id, uint64_t generation, std::string item_json);
  // The item `head` + the slice's bytes + `tail`.
  void post_item(uint64_t view_id, uint64_t generation, std::string head, SharedSlice middle,
                 std::string_view tail);
  void post_reply(std::shared_ptr<PendingReply> reply, std::string envelope_json);

  // Main thread.
  void flush(DeliverySink& sink);

 private:
  struct Entry {
    uint64_t view_id = 0;
    uint64_t generation = 0;
    std::string text;                     // item (or its head) or envelope
    SharedSlice middle;                   // an item's shared middle, if any
    std::string tail;                     // what follows the middle
    std::shared_ptr<PendingReply> reply;  // set for answers
    size_t size() const { return text.size() + (middle.end - middle.begin) + tail.size(); }
  };
  void post(Entry entry);

  std::function<void()> wake_;
  Release release_;
  std::mutex mutex_;
  std::deque<Entry> entries_;
  bool wake_pending_ = false;
  // Main thread: the script being pushed. Kept from one flush to the next, so
  // a megabyte part is written into memory that is already there.
  std::string script_;
};

}  // namespace qv::fw
