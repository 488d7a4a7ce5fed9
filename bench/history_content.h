#pragma once

// A history at its cap as users fill it, for the history benchmarks: 100
// entries, each a Markdown answer and a crop of ~270 KB of base64 (a ~27 MB
// file), 2 MB (a ~200 MB file) or 1.7 MB (a ~170 MB file).

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "records/history.h"

namespace qv::bench {

inline constexpr int kHistoryEntries = 100;

// The crop sizes: argument 0 gives ~270 KB of base64, 1 gives 2 MB, 2 gives 1.7 MB.
inline size_t crop_size(long argument) {
  if (argument == 0) return 270'000;
  return argument == 2 ? 1'700'000 : 2'000'000;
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

// Titles hold characters past Latin-1, as real ones do ("—").
inline HistoryEntry history_entry(int id, size_t image_size) {
  return {.id = std::to_string(1735787045678 + id),
          .timestamp = "2025-01-02T03:04:05.678Z",
          .app_name = "Code",
          .window_title = "main.cpp \xe2\x80\x94 project",
          .result_text = answer_text(),
          .screenshot_base64 = base64_like(image_size, static_cast<unsigned>(id))};
}

// Newest first, as the saves would have left it.
inline std::vector<HistoryEntry> full_history(size_t image_size) {
  std::vector<HistoryEntry> list;
  for (int i = kHistoryEntries; i > 0; --i) list.push_back(history_entry(i, image_size));
  return list;
}

}  // namespace qv::bench
