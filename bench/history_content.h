#pragma once

// A history at its cap as users fill it, for the history benchmarks: 100
// entries, each a Markdown answer and a crop of ~270 KB of base64 (a ~27 MB
// file), 2 MB (a ~200 MB file) or 1.7 MB (a ~170 MB file); or the largest
// answers the history keeps (~1 MiB each) beside 1.7 MB crops (~280 MB),
// which may be PNGs a page decodes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/png_encoder.h"
#include "records/history.h"

namespace qv::bench {

inline constexpr int kHistoryEntries = 100;

// The crop sizes: argument 0 gives ~270 KB of base64, 1 gives 2 MB, 2, 3 and
// 5 give 1.7 MB, 4 none (entries without a screenshot).
inline size_t crop_size(long argument) {
  if (argument == 0) return 270'000;
  if (argument == 4) return 0;
  return argument >= 2 ? 1'700'000 : 2'000'000;
}

// Whether the crops are pictures a page can decode (argument 5), not text
// that only looks like a PNG's base64.
inline bool decodable_crops(long argument) {
  return argument == 5;
}

// The answers' sizes: arguments 3 and 4 give answers just under the 1 MiB the
// history keeps of one; the others a short one.
inline size_t answer_size(long argument) {
  return argument >= 3 ? 1'000'000 : 1500;
}

// A PNG's base64 looks random: every character of the alphabet, no pattern.
inline std::string base64_like(size_t size, unsigned seed) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string out(size, 'A');
  for (char& c : out) c = kAlphabet[random() % 64];
  if (size >= 2) out[size - 1] = out[size - 2] = '=';
  return out;
}

// A crop as the capture makes it, about `size` characters of base64: a PNG
// of a 1920 x 1080 region whose top rows are busy (noise, which does not
// compress) and the rest plain, so that decoded it takes 8 MiB as a real one
// of that size would.
inline std::string png_crop(size_t size, unsigned seed) {
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  RgbaImage image{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, 255)};
  // Base64 takes 4 characters for 3 bytes, and a busy pixel about 3 bytes.
  const size_t busy_rows = std::min<size_t>(kHeight, size * 3 / 4 / (kWidth * 3));
  std::mt19937 random(seed);
  for (size_t y = 0; y < kHeight; ++y) {
    uint8_t* row = image.pixels.data() + y * kWidth * 4;
    for (size_t x = 0; x < kWidth; ++x) {
      for (size_t c = 0; c < 3; ++c)
        row[x * 4 + c] =
            y < busy_rows ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(y * (c + 3));
    }
  }
  auto png = encode_png(image);
  return png ? base64_encode(*png) : std::string();
}

// A Markdown answer as a model writes it: line breaks, quotes, a code block.
inline std::string answer_text() {
  std::string out;
  while (out.size() < 1500) {
    out +=
        "## What the window shows\n\nThe editor holds `main.cpp`; the \"build\" tab reports "
        "an error:\n\n```\nerror: expected ';' before '}' token\n```\n\n- Add the missing "
        "semicolon.\n- Build again.\n";
  }
  return out;
}

// A long answer of ordinary mixed Markdown, about `size` bytes and never more:
// headings, paragraphs with emphasis and links, lists, quotes, tables, code.
inline std::string long_answer_text(size_t size) {
  if (size <= 1500) return answer_text();
  std::string out;
  for (int section = 1;; ++section) {
    const std::string n = std::to_string(section);
    std::string part =
        "## Step " + n + ": what the window shows\n\n" + "The editor holds `src/module_" + n +
        ".cpp`; the **build** tab reports an error in *line " + n +
        "* \xe2\x80\x94 see [the log](https://example.com/build/" + n + ") for \"details\".\n\n" +
        "> The compiler stops at the first error; later ones may follow from it.\n"
        "> Fix them in order.\n\n"
        "1. Open the file.\n2. Add the missing semicolon.\n3. Build again.\n\n"
        "| File | Line | Message |\n|---|---|---|\n| module_" +
        n + ".cpp | " + n +
        " | expected ';' |\n| main.cpp | 12 | unused variable |\n\n"
        "```cpp\nint value = compute(" +
        n + ")\nreturn value;\n```\n\n- Caf\xc3\xa9 notes\n  - nested item\n\n";
    if (out.size() + part.size() > size) return out;
    out += part;
  }
}

// Titles hold characters past Latin-1, as real ones do ("—").
inline HistoryEntry history_entry(int id, size_t image_size, const std::string& answer,
                                  bool decodable = false) {
  return {.id = std::to_string(1735787045678 + id),
          .timestamp = "2025-01-02T03:04:05.678Z",
          .app_name = "Code",
          .window_title = "main.cpp \xe2\x80\x94 project",
          .result_text = answer,
          .screenshot_base64 = image_size == 0 ? std::optional<std::string>()
                               : decodable     ? png_crop(image_size, static_cast<unsigned>(id))
                                           : base64_like(image_size, static_cast<unsigned>(id))};
}

// Newest first, as the saves would have left it.
inline std::vector<HistoryEntry> full_history(size_t image_size, size_t answer_size = 1500,
                                              bool decodable = false) {
  const std::string answer = long_answer_text(answer_size);
  std::vector<HistoryEntry> list;
  for (int i = kHistoryEntries; i > 0; --i)
    list.push_back(history_entry(i, image_size, answer, decodable));
  return list;
}

}  // namespace qv::bench
