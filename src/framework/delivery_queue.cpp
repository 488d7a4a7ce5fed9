#include "framework/delivery_queue.h"

#include <utility>

#include "framework/bridge_protocol.h"

namespace qv::fw {

DeliveryQueue::DeliveryQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void DeliveryQueue::post_item(uint64_t view_id, uint64_t generation, std::string item_json) {
  post(Entry{view_id, generation, std::move(item_json), nullptr});
}

void DeliveryQueue::post_reply(std::shared_ptr<PendingReply> reply, std::string envelope_json) {
  post(Entry{0, 0, std::move(envelope_json), std::move(reply)});
}

void DeliveryQueue::post(Entry entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    if (!wake_pending_) {
      wake_pending_ = true;
      wake = true;
    }
  }
  if (wake) wake_();
}

void DeliveryQueue::flush(DeliverySink& sink) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
    wake_pending_ = false;
  }
  // One batch per page, pages in the order of their first item.
  struct Batch {
    uint64_t view_id;
    uint64_t generation;
    std::vector<std::string> items;
  };
  std::vector<Batch> batches;
  for (auto& e : entries) {
    if (e.reply) continue;
    Batch* batch = nullptr;
    for (auto& b : batches) {
      if (b.view_id == e.view_id && b.generation == e.generation) batch = &b;
    }
    if (!batch) batch = &batches.emplace_back(Batch{e.view_id, e.generation, {}});
    batch->items.push_back(std::move(e.text));
  }
  for (auto& b : batches) {
    if (sink.page_alive(b.view_id, b.generation)) sink.push(b.view_id, receive_script(b.items));
  }
  for (auto& e : entries) {
    if (e.reply) e.reply->send(std::move(e.text));
  }
}

}  // namespace qv::fw
