#include "framework/page_registry.h"

namespace qv::fw {

PageRef PageRegistry::page_loaded(uint64_t view_id) {
  decltype(Page::answers) dropped;  // freed after the lock: they may be large
  std::lock_guard lock(mutex_);
  Page& page = pages_[view_id];
  page.generation = next_generation_++;
  page.listeners.clear();
  dropped.swap(page.answers);
  return PageRef{view_id, page.generation};
}

void PageRegistry::view_gone(uint64_t view_id) {
  Page dropped;
  std::lock_guard lock(mutex_);
  auto it = pages_.find(view_id);
  if (it == pages_.end()) return;
  dropped = std::move(it->second);
  pages_.erase(it);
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
        break;
      }
    }
  }
  return out;
}

bool PageRegistry::hold_answer(PageRef ref, std::string id, std::vector<HeldPart> parts) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(ref.view_id);
  if (it == pages_.end() || it->second.generation != ref.generation) return false;
  it->second.answers.insert_or_assign(std::move(id), std::move(parts));
  return true;
}

std::optional<HeldPart> PageRegistry::take_answer_part(PageRef ref, std::string_view id,
                                                       size_t index) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(ref.view_id);
  if (it == pages_.end() || it->second.generation != ref.generation) return std::nullopt;
  auto answer = it->second.answers.find(id);
  if (answer == it->second.answers.end() || index >= answer->second.size() ||
      !answer->second[index].text)
    return std::nullopt;
  HeldPart part = std::move(answer->second[index]);
  answer->second[index].text.reset();
  // The text goes with its last part.
  bool all_taken = true;
  for (const HeldPart& left : answer->second) all_taken = all_taken && !left.text;
  if (all_taken) it->second.answers.erase(answer);
  return part;
}

}  // namespace qv::fw
