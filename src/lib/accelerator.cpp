/*
 * Turns shortcut text into modifier bits plus one key name, and back. The parser walks the pieces
 * between "+" signs, trying each as a modifier first and then as a key, and stops at the first
 * piece that fits neither. Keys are stored in one canonical spelling, so the text written from a
 * parsed combination parses to the same combination.
 */
#include "lib/accelerator.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace qv {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<uint32_t> modifier_named(std::string_view lower) {
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 8> kModifiers{{
      {"shift", kModShift},
      {"ctrl", kModCtrl},
      {"control", kModCtrl},
      {"alt", kModAlt},
      {"option", kModAlt},
      {"cmd", kModSuper},
      {"command", kModSuper},
      {"super", kModSuper},
  }};
  for (const auto& [name, bit] : kModifiers)
    if (name == lower) return bit;
  return std::nullopt;
}

// The canonical name of a key the service can grab, none for anything else.
std::optional<std::string> key_named(std::string_view name, std::string_view lower) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
    // The unshifted punctuation of a US keyboard; a shifted character names no key.
    if (std::string_view("-=[]\\;',./`").find(c) != std::string_view::npos)
      return std::string(1, c);
    return std::nullopt;
  }
  // Takes F1 to F24: "f12" gives "F12", while "F0", "F05" and "F25" are refused. The length limit
  // also keeps `n` small.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (lower[1] == '0' || n < 1 || n > 24) return std::nullopt;
    return fmt::format("F{}", n);
  }
  static constexpr std::array<std::string_view, 15> kNamed{
      "Space", "Enter",  "Tab",      "Escape",  "Backspace", "Delete",    "Insert",    "Home",
      "End",   "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};
  // Returns the table's spelling, so "pageup" becomes "PageUp".
  for (std::string_view known : kNamed)
    if (ascii_lower(known) == lower) return std::string(known);
  return std::nullopt;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator out;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    const std::string_view piece = trim_white_space(
        text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Catches empty text, a leading or trailing "+", and a doubled one: "Ctrl++" fails here, so
    // the plus sign cannot be a key.
    if (piece.empty())
      return std::unexpected(fmt::format("empty name in \"{}\"", quoted_excerpt(text)));
    // The key must come last: "S+Ctrl" is refused although both names are known.
    if (have_key)
      return std::unexpected(
          fmt::format("\"{}\" follows the key \"{}\"", quoted_excerpt(piece), out.key));
    const std::string lower = ascii_lower(piece);
    if (auto bit = modifier_named(lower)) {
      // Repeated modifiers merge, so "Ctrl+Control+S" equals "Ctrl+S".
      out.modifiers |= *bit;
    } else if (auto key = key_named(piece, lower)) {
      out.key = std::move(*key);
      have_key = true;
    } else {
      return std::unexpected(fmt::format("unknown name \"{}\"", quoted_excerpt(piece)));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, as in "Ctrl+Alt".
  if (!have_key) return std::unexpected(fmt::format("no key in \"{}\"", quoted_excerpt(text)));
  return out;
}

std::string accelerator_text(const Accelerator& accelerator) {
  // The order is fixed here, not taken from the input: "shift+ctrl+s" comes back as
  // "Ctrl+Shift+S".
  std::string out;
  if (accelerator.modifiers & kModCtrl) out += "Ctrl+";
  if (accelerator.modifiers & kModAlt) out += "Alt+";
  if (accelerator.modifiers & kModShift) out += "Shift+";
  if (accelerator.modifiers & kModSuper) out += "Cmd+";
  return out + accelerator.key;
}

}  // namespace qv
