#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/analysis/answer_sink.h"

namespace qv::test {

// One call on the sink: "delta", "done" or "error" with its text.
struct SinkEvent {
  std::string kind;
  std::string text;
  bool operator==(const SinkEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SinkEvent& event);

SinkEvent delta(std::string text);
SinkEvent done(std::string text);
SinkEvent error(std::string text);

// The events with each run of deltas joined into one: an analysis joins the
// pieces of one read, so how they are cut depends on the reads; what they
// say, and their place before the end, does not.
std::vector<SinkEvent> joined(const std::vector<SinkEvent>& events);

class RecordingSink : public AnswerSink {
 public:
  void on_delta(std::string_view text) override { events.push_back(delta(std::string(text))); }
  void on_done(std::string_view text) override { events.push_back(done(std::string(text))); }
  void on_error(std::string_view text) override { events.push_back(error(std::string(text))); }
  std::vector<SinkEvent> events;
};

// A captured log with every "<digits>ms" written "{}ms", so that it compares
// with the expected lines whatever the timing.
std::string without_millis(std::string_view captured);
// The same cut at its line feeds.
std::vector<std::string> log_lines(std::string_view captured);

// The fixture files of one folder under tests/fixtures/wire, sorted by name.
std::vector<std::filesystem::path> wire_fixtures(std::string_view folder);
nlohmann::json read_fixture(const std::filesystem::path& path);

}  // namespace qv::test
