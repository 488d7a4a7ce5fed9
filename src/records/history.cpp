#include "records/history.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/unicode.h"

namespace qv {

namespace {

constexpr std::array<FieldKey, 6> kHistoryFields{{
    {"id", true},
    {"timestamp", true},
    {"app_name", true},
    {"window_title", true},
    {"result_text", true},
    {"screenshot_base64", false},
}};
constexpr RecordShape kHistoryShape{"HistoryEntry", kHistoryFields, 5};

// What a written entry holds besides its texts: the keys, quotation marks,
// colons, commas and braces.
constexpr size_t kWrittenEntryOverhead = 110;

// The field that may be null.
constexpr size_t kImageField = 5;

// How each member of an entry starts in the written form.
constexpr std::array<std::string_view, 6> kWrittenKeys{{
    R"({"id":)",
    R"(,"timestamp":)",
    R"(,"app_name":)",
    R"(,"window_title":)",
    R"(,"result_text":)",
    R"(,"screenshot_base64":)",
}};

// A lower-case hexadecimal digit's value, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One entry of a text in the written form, found without copying anything.
struct WrittenEntry {
  size_t begin = 0;                       // the opening brace
  size_t end = 0;                         // past the closing brace
  std::array<std::string_view, 6> raw{};  // each text as written, escapes and all
  std::array<bool, 6> escaped{};          // whether that text holds an escape
  bool has_image = false;

  static std::string text(std::string_view raw, bool escaped) {
    if (!escaped) return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (true) {
      const size_t escape = raw.find('\\', i);
      out.append(raw.substr(i, escape - i));
      if (escape == std::string_view::npos) return out;
      const char e = raw[escape + 1];
      i = escape + 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u':  // \u00XX, a control character
          out += static_cast<char>(hex_digit(raw[escape + 4]) * 16 + hex_digit(raw[escape + 5]));
          i = escape + 6;
          break;
        default:  // the quotation mark or the backslash
          out += e;
      }
    }
  }

  HistoryEntry read() const {
    HistoryEntry entry{text(raw[0], escaped[0]), text(raw[1], escaped[1]), text(raw[2], escaped[2]),
                       text(raw[3], escaped[3]), text(raw[4], escaped[4]), std::nullopt};
    if (has_image) entry.screenshot_base64 = text(raw[5], escaped[5]);
    return entry;
  }
};

// Walks a text that history_list_to_json could have written (white space
// around the list aside) and gives where its entries lie; none for any other
// text, which the record reader then reads with all its rules. Every text it
// accepts reads to the same list under those rules, and each entry's bytes are
// what serialize_history_entry writes for it.
class WrittenListScanner {
 public:
  explicit WrittenListScanner(std::string_view text) : text_(text) {}

  std::optional<std::vector<WrittenEntry>> scan() {
    std::vector<WrittenEntry> entries;
    skip_white_space();
    if (!take('[')) return std::nullopt;
    if (!take(']')) {
      do {
        WrittenEntry entry;
        if (!scan_entry(entry)) return std::nullopt;
        entries.push_back(entry);
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    skip_white_space();
    if (pos_ != text_.size()) return std::nullopt;
    return entries;
  }

 private:
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  void skip_white_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool scan_entry(WrittenEntry& entry) {
    entry.begin = pos_;
    for (size_t field = 0; field < kWrittenKeys.size(); ++field) {
      if (!take(kWrittenKeys[field])) return false;
      if (field == kImageField && take("null")) continue;
      if (!scan_string(entry.raw[field], entry.escaped[field])) return false;
      if (field == kImageField) entry.has_image = true;
    }
    if (!take('}')) return false;
    entry.end = pos_;
    return true;
  }

  // A string holding valid UTF-8 and only the escapes append_json_string writes.
  bool scan_string(std::string_view& raw, bool& escaped) {
    if (!take('"')) return false;
    const size_t start = pos_;
    escaped = false;
    while (true) {
      pos_ += plain_ascii_run(text_.substr(pos_));
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c >= 0x80) {
        const size_t length = utf8_char_length(text_.substr(pos_));
        if (length == 0) return false;
        pos_ += length;
      } else if (c == '\\') {
        if (!scan_escape()) return false;
        escaped = true;
      } else {
        return false;  // a control character as it stands
      }
    }
    raw = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }

  // At a backslash: the escapes of the written form only.
  bool scan_escape() {
    static constexpr std::string_view kShort = "\"\\btnfr";
    const std::string_view escape = text_.substr(pos_, 6);
    if (escape.size() >= 2 && kShort.find(escape[1]) != std::string_view::npos) {
      pos_ += 2;
      return true;
    }
    // \u00XX in lower case, for the control characters without a short escape.
    if (escape.size() < 6 || !escape.starts_with("\\u00")) return false;
    const int high = hex_digit(escape[4]);
    const int low = hex_digit(escape[5]);
    if (high < 0 || high > 1 || low < 0) return false;
    const char unit = static_cast<char>(high * 16 + low);
    if (unit == '\b' || unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r') return false;
    pos_ += 6;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<std::vector<WrittenEntry>> find_written_entries(std::string_view text) {
  return WrittenListScanner(text).scan();
}

// The UTF-16 units a character takes: two past U+FFFF, which take four bytes in UTF-8.
size_t utf16_units(size_t utf8_length) {
  return utf8_length == 4 ? 2 : 1;
}

// How many bytes of the valid UTF-8 `text` hold its first `units` UTF-16 units,
// whole characters only.
size_t utf16_prefix_bytes(std::string_view text, size_t units) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = utf8_char_length(text.substr(at));
    if (utf16_units(length) > units) break;
    units -= utf16_units(length);
    at += length;
  }
  return at;
}

// The same for a text as the written form holds it, where an escape is one
// unit: how many of its bytes to read.
size_t written_prefix_bytes(std::string_view raw, size_t units) {
  size_t at = 0;
  while (at < raw.size()) {
    size_t length = 0;
    size_t taken = 1;
    if (raw[at] == '\\') {
      length = raw[at + 1] == 'u' ? 6 : 2;
    } else {
      length = utf8_char_length(raw.substr(at));
      taken = utf16_units(length);
    }
    if (taken > units) break;
    units -= taken;
    at += length;
  }
  return at;
}

// The entry at `index` when it has the id, else the first that has it.
template <class List, class HasId>
auto find_by_id(const List& list, std::optional<size_t> index, HasId has_id) {
  if (index && *index < list.size() && has_id(list[*index]))
    return list.begin() + static_cast<std::ptrdiff_t>(*index);
  return std::find_if(list.begin(), list.end(), has_id);
}

// An entry as the rows show it: its answer's first `units` units and no image.
HistoryEntry preview_of(HistoryEntry entry, size_t units) {
  entry.result_text.resize(utf16_prefix_bytes(entry.result_text, units));
  entry.screenshot_base64.reset();
  return entry;
}

}  // namespace

std::expected<HistoryEntry, JsonFault> history_entry_from_map(const JsonNode& node,
                                                              JsonSource source) {
  HistoryEntry entry;
  std::string* const texts[] = {&entry.id, &entry.timestamp, &entry.app_name, &entry.window_title,
                                &entry.result_text};
  auto fault =
      read_record_fields(node, source, kHistoryShape, [&](size_t index, const JsonNode& value) {
        if (index < 5) return read_text_field(value, *texts[index]);
        return read_optional_text_field(value, entry.screenshot_base64);
      });
  if (fault) return std::unexpected(std::move(*fault));
  return entry;
}

JsonValue history_entry_to_value(const HistoryEntry& entry) {
  return history_entry_to_value(HistoryEntry(entry));
}

JsonValue history_entry_to_value(HistoryEntry&& entry) {
  JsonValue value = JsonValue::object();
  value["id"] = std::move(entry.id);
  value["timestamp"] = std::move(entry.timestamp);
  value["app_name"] = std::move(entry.app_name);
  value["window_title"] = std::move(entry.window_title);
  value["result_text"] = std::move(entry.result_text);
  value["screenshot_base64"] =
      entry.screenshot_base64 ? JsonValue(std::move(*entry.screenshot_base64)) : JsonValue(nullptr);
  return value;
}

JsonValue history_list_to_value(const std::vector<HistoryEntry>& list) {
  JsonValue value = JsonValue::array();
  for (const HistoryEntry& entry : list) value.push_back(history_entry_to_value(entry));
  return value;
}

JsonValue history_list_to_value(std::vector<HistoryEntry>&& list) {
  JsonValue value = JsonValue::array();
  value.get_ref<JsonValue::array_t&>().reserve(list.size());
  for (HistoryEntry& entry : list) value.push_back(history_entry_to_value(std::move(entry)));
  list.clear();
  return value;
}

void serialize_history_entry(std::string& out, const HistoryEntry& entry) {
  const std::string* const texts[] = {&entry.id, &entry.timestamp, &entry.app_name,
                                      &entry.window_title, &entry.result_text};
  for (size_t field = 0; field < kImageField; ++field) {
    out += kWrittenKeys[field];
    append_json_string(out, *texts[field]);
  }
  out += kWrittenKeys[kImageField];
  if (entry.screenshot_base64) {
    append_json_string(out, *entry.screenshot_base64);
  } else {
    out += "null";
  }
  out += '}';
}

std::string history_list_to_json(const std::vector<HistoryEntry>& list) {
  // Room for the texts and their keys; escapes in an answer may grow it once more.
  size_t size = 2;
  for (const HistoryEntry& entry : list) {
    size += kWrittenEntryOverhead + entry.id.size() + entry.timestamp.size() +
            entry.app_name.size() + entry.window_title.size() + entry.result_text.size() +
            (entry.screenshot_base64 ? entry.screenshot_base64->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    serialize_history_entry(out, list[i]);
  }
  out += ']';
  return out;
}

std::expected<std::vector<HistoryEntry>, std::string> parse_history_json(std::string_view text) {
  if (auto written = find_written_entries(text)) {
    std::vector<HistoryEntry> list;
    list.reserve(written->size());
    for (const WrittenEntry& entry : *written) list.push_back(entry.read());
    return list;
  }
  return read_record_text<std::vector<HistoryEntry>>(
      text, [](const JsonNode& node, JsonSource source) {
        return read_record_list<HistoryEntry>(node, source, history_entry_from_map);
      });
}

std::expected<std::string, std::string> history_list_text(std::string text) {
  auto written = find_written_entries(text);
  if (!written) {
    auto list = parse_history_json(text);
    if (!list) return std::unexpected(std::move(list.error()));
    return history_list_to_json(*list);
  }
  if (written->empty()) return std::string("[]");
  // Nothing but white space lies outside the list's brackets.
  text.resize(written->back().end + 1);
  text.erase(0, written->front().begin - 1);
  return text;
}

std::expected<HistoryRows, std::string> history_rows(std::string_view text, size_t units) {
  std::vector<HistoryEntry> list;
  HistoryRows rows;
  if (auto written = find_written_entries(text)) {
    // Only the start of each answer is read; images are not read at all.
    list.reserve(written->size());
    rows.spans.emplace();
    rows.spans->reserve(written->size());
    for (const WrittenEntry& entry : *written) {
      const std::string_view answer = entry.raw[4];
      list.push_back({WrittenEntry::text(entry.raw[0], entry.escaped[0]),
                      WrittenEntry::text(entry.raw[1], entry.escaped[1]),
                      WrittenEntry::text(entry.raw[2], entry.escaped[2]),
                      WrittenEntry::text(entry.raw[3], entry.escaped[3]),
                      WrittenEntry::text(answer.substr(0, written_prefix_bytes(answer, units)),
                                         entry.escaped[4]),
                      std::nullopt});
      rows.spans->push_back({list.back().id, entry.begin, entry.end});
    }
  } else {
    auto read = parse_history_json(text);
    if (!read) return std::unexpected(std::move(read.error()));
    for (HistoryEntry& entry : *read) list.push_back(preview_of(std::move(entry), units));
  }
  rows.text = history_list_to_json(list);
  return rows;
}

std::optional<size_t> find_history_entry(const std::vector<HistoryEntrySpan>& spans,
                                         std::string_view id, std::optional<size_t> index) {
  const auto found =
      find_by_id(spans, index, [id](const HistoryEntrySpan& span) { return span.id == id; });
  if (found == spans.end()) return std::nullopt;
  return static_cast<size_t>(found - spans.begin());
}

std::expected<std::optional<std::string>, std::string> history_entry_text(
    std::string_view text, std::string_view id, std::optional<size_t> index) {
  using Found = std::optional<std::string>;
  if (auto written = find_written_entries(text)) {
    // The entry's bytes are the text it is written as.
    const auto found = find_by_id(*written, index, [id](const WrittenEntry& entry) {
      return WrittenEntry::text(entry.raw[0], entry.escaped[0]) == id;
    });
    if (found == written->end()) return Found();
    return Found(std::string(text.substr(found->begin, found->end - found->begin)));
  }
  auto list = parse_history_json(text);
  if (!list) return std::unexpected(std::move(list.error()));
  const auto found =
      find_by_id(*list, index, [id](const HistoryEntry& entry) { return entry.id == id; });
  if (found == list->end()) return Found();
  std::string out;
  serialize_history_entry(out, *found);
  return Found(std::move(out));
}

namespace {

// How many of `entries` (at most `count`, at least `fewest`) fit in
// `max_bytes` once `head` bytes go before them and "]" after them.
size_t entries_within(const std::vector<WrittenEntry>& entries, size_t count, size_t fewest,
                      size_t head, size_t max_bytes) {
  while (count > fewest && head + (entries[count - 1].end - entries[0].begin) + 1 > max_bytes) {
    --count;
  }
  return count;
}

}  // namespace

std::expected<void, std::string> prepend_history_entry(std::string& list_text,
                                                       const HistoryEntry& entry, size_t limit,
                                                       size_t max_bytes) {
  auto written = find_written_entries(list_text);
  if (!written || limit == 0) {
    auto list = parse_history_json(list_text);
    if (!list) return std::unexpected(std::move(list.error()));
    list->insert(list->begin(), entry);
    if (list->size() > limit) list->resize(limit);
    list_text = history_list_to_json(*list);
    if (list_text.size() <= max_bytes || list->size() < 2) return {};
    // Now in the written form: the oldest entries go until the rest fits.
    const auto entries = find_written_entries(list_text);
    const size_t kept = entries_within(*entries, entries->size(), 1, 1, max_bytes);
    list_text.resize((*entries)[kept - 1].end);
    list_text += ']';
    return {};
  }
  // The kept entries are in the written form already: their bytes stay where
  // they are, and the new entry goes in front of them within the same buffer
  // when it fits there.
  std::string first = "[";
  serialize_history_entry(first, entry);
  first += ',';
  const size_t kept_count =
      entries_within(*written, std::min(written->size(), limit - 1), 0, first.size(), max_bytes);
  if (kept_count == 0) {
    first.back() = ']';
    list_text = std::move(first);
    return {};
  }
  list_text.resize((*written)[kept_count - 1].end);
  list_text += ']';
  list_text.replace(0, (*written)[0].begin, first);
  return {};
}

std::expected<HistoryEntry, std::string> history_entry_arg(const CallArgs& args) {
  return args.record<HistoryEntry>("entry", history_entry_from_map);
}

}  // namespace qv
