#pragma once

// Which pages exist, which events each listens to and which answers wait for
// it. A page is a web view's document: a new document gets a new generation,
// and channels, listeners, queued pushes and waiting answers of the old one die
// with it. Thread-safe; pure: no GTK.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fw {

// A piece of an answer kept for a page: bytes [begin, end) of `text`, put in
// brackets when they are a run of an array's items.
struct HeldPart {
  std::shared_ptr<const std::string> text;
  size_t begin = 0;
  size_t end = 0;
  bool bracketed = false;
};

struct PageRef {
  uint64_t view_id = 0;
  uint64_t generation = 0;
  bool operator==(const PageRef&) const = default;
};

class PageRegistry {
 public:
  // A web view started showing a new document; forgets the old one's listeners.
  PageRef page_loaded(uint64_t view_id);
  void view_gone(uint64_t view_id);
  bool alive(PageRef page);
  std::optional<PageRef> current(uint64_t view_id);

  // Registers a listener of `event`; none when the page is gone.
  std::optional<uint64_t> listen(PageRef page, std::string event);
  void unlisten(PageRef page, uint64_t listener_id);
  // Pages listening to `event`, restricted to one view when `only_view` is set.
  std::vector<PageRef> listeners_of(std::string_view event,
                                    std::optional<uint64_t> only_view = std::nullopt);

  // Keeps an answer's parts for `page` under `id` until the page has taken
  // each; false (and nothing kept) when the page is gone.
  bool hold_answer(PageRef page, std::string id, std::vector<HeldPart> parts);
  // Part `index` of the answer kept under `id` for `page`, handed over once;
  // none for any other page.
  std::optional<HeldPart> take_answer_part(PageRef page, std::string_view id, size_t index);

 private:
  struct Page {
    uint64_t generation = 0;
    std::map<uint64_t, std::string> listeners;  // listener id -> event name
    // By id; a part handed over already has no text.
    std::map<std::string, std::vector<HeldPart>, std::less<>> answers;
  };
  std::mutex mutex_;
  std::map<uint64_t, Page> pages_;
  uint64_t next_generation_ = 1;
  uint64_t next_listener_ = 1;
};

}  // namespace qv::fw
