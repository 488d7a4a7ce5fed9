#pragma once

// What showed in the areas the overlay captured: the names of the
// applications of which a part of a window lay inside the area in the frozen
// picture. The analysis of a capture finds them again by the capture's image
// text, so that two marks made one after the other never mix.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A capture's image text, told apart from others without keeping it.
struct ImageKey {
  size_t size = 0;
  size_t digest = 0;
  bool operator==(const ImageKey&) const = default;
};

inline ImageKey image_key(std::string_view base64_image) {
  return {base64_image.size(), std::hash<std::string_view>{}(base64_image)};
}

class AreasBeneath {
 public:
  // Captures remembered, the newest ones; older ones are let go.
  static constexpr size_t kKept = 16;

  void remember(ImageKey image, std::vector<std::string> app_names) {
    entries_.push_back({image, std::move(app_names)});
    if (entries_.size() > kKept) entries_.pop_front();
  }

  // The names kept with this image, those of every capture that gave it;
  // none for an image no capture made.
  std::optional<std::vector<std::string>> app_names_for(ImageKey image) const {
    std::optional<std::vector<std::string>> names;
    for (const Entry& entry : entries_) {
      if (entry.image != image) continue;
      if (!names) names.emplace();
      names->insert(names->end(), entry.app_names.begin(), entry.app_names.end());
    }
    return names;
  }

 private:
  struct Entry {
    ImageKey image;
    std::vector<std::string> app_names;
  };
  std::deque<Entry> entries_;
};

}  // namespace qv
