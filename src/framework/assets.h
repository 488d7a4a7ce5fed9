#pragma once

// The pages and scripts built into the program, and how a request path finds one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// One built file: its URL path and its bytes as one brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

using AssetTable = std::span<const AssetEntry>;

// The decompressed bytes of the entry with exactly this key; nothing when no
// entry has it or its data does not decompress.
std::optional<std::string> lookup_asset(AssetTable assets, std::string_view key);

struct AppResponse {
  std::string body;
  std::string_view content_type;
};

// What a request that cannot be answered from the table gets.
inline constexpr int kAssetFailureStatus = 500;

// Answers a request path of the app's own origin (no query, no fragment): the
// asset, else the path as a page, else the main-window page; the HTTP status
// when not even that exists.
std::expected<AppResponse, int> resolve_app_request(AssetTable assets, std::string_view path);

// The content type of a served key, by its extension.
std::string_view content_type_for(std::string_view key);

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qv
