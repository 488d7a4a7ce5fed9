/*
 * Assembles the program's fixed start-up description from compiled-in values and holds the strict
 * parsers its version and URL literals go through. generated_context fills the configuration and
 * package information, resolves the capability set, and moves the pieces into one AppContext
 * together with the caller's asset table. The first parse or resolve step that fails ends the
 * assembly with that step's error text. The icon pixels are computed at compile time, and the
 * context only points at them.
 */
#include "config/app_config.h"

#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "config/capabilities.h"

namespace qv {
namespace {

constexpr std::array<std::uint8_t, 4> kIconColour = {99, 102, 241, 255};

struct IconPixel {
  int row;
  int column;
  std::array<std::uint8_t, 4> rgba;
};

// Pixels that differ from the base colour, with rows and columns counted from 0. Keep both below
// kWindowIconSize: a column of 16 would not fail but land at the start of the next row.
constexpr IconPixel kIconHighlights[] = {
    {3, 3, {100, 102, 241, 255}}, {3, 4, {100, 103, 241, 255}}, {4, 2, {98, 101, 241, 255}},
    {4, 3, {104, 106, 241, 255}}, {4, 4, {108, 111, 242, 255}}, {4, 5, {98, 101, 241, 255}},
};

// Being a namespace-scope constant, the array lives as long as the program, so spans over it in a
// WindowIcon never dangle.
constexpr auto kIconPixels = [] {
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> pixels{};
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = kIconColour[i % 4];
  for (const IconPixel& pixel : kIconHighlights) {
    // Four bytes per pixel, row by row: row 3, column 4 starts at (3 * 16 + 4) * 4 = 208.
    const std::size_t at = (static_cast<std::size_t>(pixel.row) * kWindowIconSize +
                            static_cast<std::size_t>(pixel.column)) *
                           4;
    for (std::size_t c = 0; c < 4; ++c) pixels[at + c] = pixel.rgba[c];
  }
  return pixels;
}();

// Reads one version number from `text`; `whole` is the full version and serves only the error
// message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view whole) {
  std::uint64_t value = 0;
  // A single "0" is a valid number, while "01" is refused.
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "1x". A value too large for 64 bits arrives as an error code, and a sign is not accepted
  // either.
  if (text.empty() || leading_zero || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(fmt::format("invalid version: {}", whole));
  }
  return value;
}

// Accepts dot-separated pieces of ASCII letters, digits and hyphens. An empty piece fails: "rc."
// yields "rc", then an empty rest, and returns false.
bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view part = text;;) {
    const std::size_t dot = part.find('.');
    // Without a further dot, `dot` is npos and substr takes the whole rest as the last piece.
    const std::string_view piece = part.substr(0, dot);
    if (piece.empty()) return false;
    for (char c : piece) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    part.remove_prefix(dot + 1);
  }
}

}  // namespace

std::span<const std::uint8_t, kWindowIconSize * kWindowIconSize * 4> default_window_icon_rgba() {
  return kIconPixels;
}

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The build part is cut off first because it may itself hold a hyphen: in "1.0.0+a-b" the search
  // for '-' below would otherwise split inside it.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!is_identifier_text(version.build)) {
      return std::unexpected(fmt::format("invalid version: {}", text));
    }
    core = core.substr(0, plus);
  }
  // Only the first hyphen separates; later ones stay in the pre-release, so "1.0.0-rc-1" gives
  // "rc-1".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!is_identifier_text(version.pre_release)) {
      return std::unexpected(fmt::format("invalid version: {}", text));
    }
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::unexpected(fmt::format("invalid version: {}", text));
    }
    auto number = parse_number(core.substr(0, dot), text);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

std::expected<DevUrl, std::string> DevUrl::parse(std::string_view text) {
  auto fail = [&] { return std::unexpected(fmt::format("invalid URL: {}", text)); };
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return fail();
  DevUrl url;
  for (std::size_t i = 0; i < separator; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme starts with a letter; digits, '+', '-' and '.' are allowed only after it.
    if (!letter && (i == 0 || !other)) return fail();
    url.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  std::string_view rest = text.substr(separator + 3);
  const std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  // The path keeps its leading delimiter and includes any query and fragment.
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The 16-bit target makes from_chars refuse ports above 65535; a colon with nothing after it
    // fails too.
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) return fail();
    url.port = value;
    authority = authority.substr(0, colon);
  }
  // Checked after the port is removed, so ":80" alone does not count as a host.
  if (authority.empty()) return fail();
  for (char c : authority) {
    // The cast keeps bytes above 0x7F from comparing as negative, so this refuses only control
    // characters and the space.
    if (c == ' ' || c == '@' || c == '\\' || static_cast<unsigned char>(c) < 0x21) return fail();
  }
  url.host = std::string(authority);
  return url;
}

std::expected<AppContext, std::string> generated_context(AssetTable assets) {
  AppConfig config;
  config.product_name = "Quorvane";
  config.version = "1.0.0";
  config.identifier = "com.tormelix.quorvane";

  WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "Quorvane";
  main_window.width = 400;
  main_window.height = 590;
  // The page lays every pane out whole down to 320 x 472.
  main_window.min_width = 320;
  main_window.min_height = 472;
  main_window.sized_for_page = true;
  config.windows.push_back(std::move(main_window));

  auto dev_url = DevUrl::parse("http://localhost:1420");
  if (!dev_url) return std::unexpected(dev_url.error());
  config.build = BuildConfig{std::move(*dev_url), "../dist"};

  config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
  // nlohmann::json turns a list of pairs that start with a string into an object, so this is an
  // object "deep-link" holding "desktop" holding the array "schemes". deep_link_schemes looks up
  // exactly these keys.
  config.services = {{"deep-link", {{"desktop", {{"schemes", {"quorvane"}}}}}}};

  PackageInfo package;
  package.name = "Quorvane";
  // Separate from the text in config.version; nothing compares the two, so change them together.
  auto version = SemanticVersion::parse("1.0.0");
  if (!version) return std::unexpected(version.error());
  package.version = std::move(*version);
  package.description = "Quorvane - AI-powered screen analysis";
  package.package_name = "quorvane";
  package.authors = "Tormelix";

  auto capabilities = program_capability_set();
  if (!capabilities) return std::unexpected(capabilities.error());

  return AppContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .default_window_icon = WindowIcon{kWindowIconSize, kWindowIconSize, kIconPixels},
      .capabilities = std::move(*capabilities),
      .assets = assets,
  };
}

}  // namespace qv
