/*
 * Turns a request path into a response body taken from a table of brotli streams.
 * resolve_app_request decodes the path, forms candidate keys in a fixed order and asks
 * lookup_asset for each in turn; the first one that is found and decompresses gives both the body
 * and the content type. Nothing is cached, so each hit runs the decoder again, and the functions
 * share no state.
 */
#include "framework/assets.h"

#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>

namespace qv {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Empty or cut-off data ends in NEEDS_MORE_INPUT and gives nothing, not the part decoded so far.
std::optional<std::string> decompress(std::span<const std::uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  std::array<std::uint8_t, 16384> buffer{};
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, since the call that reports success may also have
    // written the last bytes. With 16000 bytes of room left, 384 are taken.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> lookup_asset(AssetTable assets, std::string_view key) {
  for (const AssetEntry& entry : assets) {
    // The first match decides: if its data fails to decompress, a later entry with the same key is
    // not tried.
    if (entry.key == key) return decompress(entry.data);
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (const auto& [extension, type] : kTypes) {
    // The comparison is case-sensitive, and the returned view points at a literal, so it outlives
    // `key`.
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::expected<AppResponse, int> resolve_app_request(AssetTable assets, std::string_view path) {
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string key = "/" + decoded;

  // "/settings/" tries "/settings", "/settings.html", "/settings/index.html", then "/index.html".
  // The type follows the candidate that answered, so an unknown "/x.js" served by the last one is
  // text/html.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (std::optional<std::string> body = lookup_asset(assets, candidate)) {
      return AppResponse{std::move(*body), content_type_for(candidate)};
    }
  }
  return std::unexpected(kAssetFailureStatus);
}

}  // namespace qv
