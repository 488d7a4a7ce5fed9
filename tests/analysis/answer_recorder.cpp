/*
 * Turns what an analysis sends to its sink, and what it logs, into values a test can compare, and
 * loads JSON fixtures. Events are merged by run; captured text first loses its timings and is then
 * cut into lines. The functions share no state beyond one constant pattern.
 */
#include "answer_recorder.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace qv::test {

std::ostream& operator<<(std::ostream& out, const SinkEvent& event) {
  // JSON quoting shows line feeds and quotes in a failure message; dump() throws on text that is
  // not valid UTF-8.
  return out << event.kind << "(" << nlohmann::json(event.text).dump() << ")";
}

SinkEvent delta(std::string text) {
  return {"delta", std::move(text)};
}
SinkEvent done(std::string text) {
  return {"done", std::move(text)};
}
SinkEvent error(std::string text) {
  return {"error", std::move(text)};
}

std::vector<SinkEvent> joined(const std::vector<SinkEvent>& events) {
  std::vector<SinkEvent> out;
  for (const SinkEvent& event : events) {
    if (event.kind == "delta" && !out.empty() && out.back().kind == "delta") {
      out.back().text += event.text;
    } else {
      out.push_back(event);
    }
  }
  return out;
}

std::string without_millis(std::string_view captured) {
  static const std::regex kMillis("[0-9]+ms");
  return std::regex_replace(std::string(captured), kMillis, "{}ms");
}

std::vector<std::string> log_lines(std::string_view captured) {
  const std::string text = without_millis(captured);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // After a final line feed start equals the size, so "a\n\nb\n" gives "a", "" and "b" with no
    // empty line at the end.
    start = end + 1;
  }
  return lines;
}

std::vector<std::filesystem::path> wire_fixtures(std::string_view folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(QV_WIRE_FIXTURES) / folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

nlohmann::json read_fixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return nlohmann::json::parse(in);
}

}  // namespace qv::test
