#pragma once

// Which pages exist and which events each listens to. A page is a web view's
// document: a new document gets a new generation, and channels, listeners and
// queued pushes of the old one die with it. Thread-safe; pure: no GTK.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fw {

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

 private:
  struct Page {
    uint64_t generation = 0;
    std::map<uint64_t, std::string> listeners;  // listener id -> event name
  };
  std::mutex mutex_;
  std::map<uint64_t, Page> pages_;
  uint64_t next_generation_ = 1;
  uint64_t next_listener_ = 1;
};

}  // namespace qv::fw
