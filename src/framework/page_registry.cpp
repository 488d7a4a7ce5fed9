/*
 * Keeps, under one mutex, a map from view id to the current document's generation and its
 * listeners. Loading a page replaces the generation, so a PageRef taken earlier stops matching and
 * calls made with it do nothing or return none.
 */
#include "framework/page_registry.h"

namespace qv::fw {

PageRef PageRegistry::page_loaded(uint64_t view_id) {
  std::lock_guard lock(mutex_);
  Page& page = pages_[view_id];
  // The counter is shared by all views and never goes back: a view erased and later loaded again
  // under the same id still can't match an old PageRef.
  page.generation = next_generation_++;
  page.listeners.clear();
  return PageRef{view_id, page.generation};
}

void PageRegistry::view_gone(uint64_t view_id) {
  std::lock_guard lock(mutex_);
  pages_.erase(view_id);
}

bool PageRegistry::alive(PageRef ref) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(ref.view_id);
  return it != pages_.end() && it->second.generation == ref.generation;
}

std::optional<PageRef> PageRegistry::current(uint64_t view_id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(view_id);
  if (it == pages_.end()) return std::nullopt;
  return PageRef{view_id, it->second.generation};
}

std::optional<uint64_t> PageRegistry::listen(PageRef ref, std::string event) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(ref.view_id);
  if (it == pages_.end() || it->second.generation != ref.generation) return std::nullopt;
  const uint64_t id = next_listener_++;
  it->second.listeners.emplace(id, std::move(event));
  return id;
}

void PageRegistry::unlisten(PageRef ref, uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(ref.view_id);
  if (it == pages_.end() || it->second.generation != ref.generation) return;
  it->second.listeners.erase(listener_id);
}

std::vector<PageRef> PageRegistry::listeners_of(std::string_view event,
                                                std::optional<uint64_t> only_view) {
  std::lock_guard lock(mutex_);
  std::vector<PageRef> out;
  for (const auto& [view_id, page] : pages_) {
    if (only_view && *only_view != view_id) continue;
    for (const auto& [id, name] : page.listeners) {
      if (name == event) {
        out.push_back(PageRef{view_id, page.generation});
        // One match is enough: a page with two listeners of the event appears once in the result.
        break;
      }
    }
  }
  return out;
}

}  // namespace qv::fw
