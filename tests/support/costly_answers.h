#pragma once

// Answers that cost a page's renderer far more than their size suggests, each
// under the bound of an answer (1 MiB) and each ending in the word END, which
// is on view however the answer is shown. Shared by the real-program tests and
// the render benchmark.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

inline std::vector<std::pair<std::string, std::string>> costly_answers() {
  constexpr size_t kMiB = 1024 * 1024;
  auto repeat = [](std::string_view unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  std::string links;
  for (int i = 0; i < 50000; ++i) links += "https://e.io/" + std::to_string(i) + " ";
  std::string table;
  auto row = [&](auto cell) {
    table += "|";
    for (int c = 0; c < 2000; ++c) table += " " + cell(c) + " |";
    table += "\n";
  };
  row([](int c) { return "c" + std::to_string(c); });
  row([](int) { return std::string("---"); });
  for (int r = 0; r < 3; ++r)
    row([&](int c) { return std::to_string(r) + "." + std::to_string(c); });
  // No sentence end in the first 300 characters: the card types it all.
  std::string mixed =
      "## What the marked region shows\n\n- the editor holds `main.cpp` with the **build** "
      "output below it\n- a terminal on the right runs `cmake --build build -j4`\n- the "
      "[CMake guide](https://cmake.org/cmake/help/latest/) is open beside them\n- three "
      "warnings and no errors\n\n";
  for (int part = 1; mixed.size() < kMiB - 600; ++part) {
    const std::string n = std::to_string(part);
    mixed += "### Part " + n + ": the warning in `parser_" + n +
             ".cpp`\n\nThe compiler reports an unused variable in **line " + n +
             "**. It is set once and never read.\n\n1. Open `parser_" + n +
             ".cpp`\n2. Remove it\n\n```cpp\nint parse_" + n +
             "(const std::vector<Token>& tokens) {\n  return tokens.size();\n}\n```\n\n| flag | "
             "meaning |\n|---|---|\n| `-Wall` | the usual warnings |\n\n> A warning left alone "
             "today is an error tomorrow.\n\n";
  }
  std::string paths;
  for (int i = 0; paths.size() < 150 * 1024; ++i) {
    const std::string n = std::to_string(i);
    paths += "The file C:\\Users\\builder\\AppData\\Local\\Temp\\build_" + n + "\\obj\\main_" + n +
             ".obj is stale\n";
  }
  return {
      {"a list 10,000 deep", repeat("- ", 10000) + "item\n\ntext after the list END"},
      {"a quote 10,000 deep", repeat("> ", 10000) + "quoted\n\ntext after the quote END"},
      {"one 1 MiB line without spaces", repeat("abcdefghij", kMiB / 10 - 1) + "abcdefgEND"},
      {"50,000 links", links + "END"},
      {"a 2,000-column table", table + "\nEND"},
      {"an unclosed code fence",
       "```cpp\n" + repeat("int x = compute(a, b); // step\n", 30000) + "END"},
      {"100,000 emphasis markers", repeat("*a", 50000) + repeat("_b", 50000) + " END"},
      {"1 MiB of ordinary Markdown", mixed + "\n\nEND"},
      {"150 KB of backslash paths", paths + "END"},
  };
}

}  // namespace qv::test
