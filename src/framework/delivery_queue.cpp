#include "framework/delivery_queue.h"

#include <algorithm>
#include <utility>

#include "framework/bridge_protocol.h"

namespace qv::fw {

DeliveryQueue::DeliveryQueue(std::function<void()> wake, Release release)
    : wake_(std::move(wake)), release_(std::move(release)) {}

void DeliveryQueue::post_item(uint64_t view_id, uint64_t generation, std::string item_json) {
  post(Entry{view_id, generation, std::move(item_json), {}, {}, nullptr});
}

void DeliveryQueue::post_item(uint64_t view_id, uint64_t generation, std::string head,
                              SharedSlice middle, std::string_view tail) {
  post(Entry{view_id, generation, std::move(head), std::move(middle), std::string(tail), nullptr});
}

void DeliveryQueue::post_reply(std::shared_ptr<PendingReply> reply, std::string envelope_json) {
  post(Entry{0, 0, std::move(envelope_json), {}, {}, std::move(reply)});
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
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    size_t bytes = 0;
    while (!entries_.empty() &&
           (entries.empty() || bytes + entries_.front().size() <= kFlushBytes)) {
      bytes += entries_.front().size();
      entries.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
    more = !entries_.empty();
    // With more to come the next turn's flush is asked for below, not by a post.
    wake_pending_ = more;
  }
  // One batch per page, pages in the order of their first item.
  struct Batch {
    uint64_t view_id;
    uint64_t generation;
    std::vector<ItemPieces> items;  // the texts stay in `entries`
    size_t bytes = 0;
  };
  std::vector<Batch> batches;
  std::vector<std::shared_ptr<const std::string>> shared;
  for (const auto& e : entries) {
    if (e.reply) continue;
    std::string_view middle;
    if (e.middle.text) {
      if (shared.empty() || shared.back() != e.middle.text) shared.push_back(e.middle.text);
      middle =
          std::string_view(*e.middle.text).substr(e.middle.begin, e.middle.end - e.middle.begin);
    }
    auto batch = std::ranges::find_if(batches, [&](const Batch& b) {
      return b.view_id == e.view_id && b.generation == e.generation;
    });
    if (batch == batches.end()) batch = batches.insert(batch, Batch{e.view_id, e.generation, {}});
    batch->items.push_back({e.text, middle, e.tail});
    batch->bytes += e.size();
  }
  for (const Batch& b : batches) {
    if (!sink.page_alive(b.view_id, b.generation)) continue;
    if (b.bytes >= kDataPushBytes) {
      write_receive_batch(script_, b.items);
      if (sink.push_data(b.view_id, script_)) continue;
    }
    write_receive_script(script_, b.items);
    sink.push(b.view_id, script_);
  }
  // A script far past the usual size is not kept for the next flush.
  if (script_.capacity() > 4 * kFlushBytes) std::string().swap(script_);
  for (auto& e : entries) {
    if (e.reply) e.reply->send(std::move(e.text));
  }
  batches.clear();
  entries.clear();
  if (release_) {
    for (auto& text : shared) {
      // Only the last holder lets it go; a text still queued stays.
      if (text.use_count() == 1) release_(std::move(text));
    }
  }
  if (more) wake_();
}

}  // namespace qv::fw
