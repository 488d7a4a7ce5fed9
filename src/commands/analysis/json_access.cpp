#include "commands/analysis/json_access.h"

#include <fmt/format.h>

namespace qv {
namespace {

// Whether brackets nest deeper than `limit` outside strings. The parser keeps
// a stack entry per level: a megabyte of "[" would cost far more than itself.
bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Follows the parser's events and says which values to keep. `depth` counts
// the open containers; the parser reports no end of a container it dropped,
// so the open ones are known from it alone.
class FieldFilter {
 public:
  explicit FieldFilter(std::span<const JsonPath> paths) : paths_(paths) {}

  bool operator()(int depth, JsonValue::parse_event_t event, JsonValue& parsed) {
    using Event = JsonValue::parse_event_t;
    frames_.resize(static_cast<size_t>(depth));
    switch (event) {
      case Event::key:
        // A member off every path is dropped here, before its value is built.
        if (frames_.empty()) return false;
        frames_.back().key = parsed.get_ref<const std::string&>();
        return on_path();
      case Event::object_start:
      case Event::array_start: {
        const bool keep = starts_item();
        frames_.push_back({event == Event::array_start, {}, 0});
        return keep;
      }
      case Event::object_end:
      case Event::array_end:
        return true;
      case Event::value:
        return starts_item();
    }
    return true;
  }

 private:
  struct Frame {
    bool array = false;
    std::string key;   // the member being read, in an object
    size_t items = 0;  // items begun so far, in an array
  };

  // A new value begins: in an array it is kept only among the first items
  // (its member's key was judged already).
  bool starts_item() {
    if (frames_.empty() || !frames_.back().array) return true;
    return frames_.back().items++ < kKeptItems;
  }

  // Whether the open containers and the member being read lead along a path.
  bool on_path() const {
    for (const JsonPath& path : paths_) {
      if (path.size() < frames_.size()) continue;
      bool along = true;
      for (size_t i = 0; i < frames_.size() && along; ++i) {
        along = frames_[i].array ? path[i] == "[]" : path[i] == frames_[i].key;
      }
      if (along) return true;
    }
    return false;
  }

  std::span<const JsonPath> paths_;
  std::vector<Frame> frames_;
};

}  // namespace

const JsonValue* member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* at = &value;
  for (const std::string_view key : path) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

std::expected<JsonValue, std::string> parse_json_fields(std::string_view text,
                                                        std::span<const JsonPath> paths) {
  // A short text, as nearly every event is, is quicker read whole, and costs
  // little whatever it holds.
  if (text.size() <= kWholeParseLimit) return parse_json_text(text);
  if (nests_deeper_than(text, kJsonDepthLimit)) {
    return std::unexpected(fmt::format("nested more than {} deep", kJsonDepthLimit));
  }
  try {
    return JsonValue::parse(text, FieldFilter(paths));
  } catch (const JsonValue::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ...": the words alone.
    std::string_view what = e.what();
    if (const size_t end = what.find("] "); what.starts_with('[') && end != what.npos)
      what.remove_prefix(end + 2);
    return std::unexpected(std::string(what));
  }
}

}  // namespace qv
