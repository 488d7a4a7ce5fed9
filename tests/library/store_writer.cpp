// Saves to one store in a loop until it is killed, telling its parent on
// standard output after each save has returned: "history" saves history
// entries 1, 2, 3…; "personas" saves personas 1, 2, 3…. The data folder is
// the one of $XDG_DATA_HOME. Stops after `count` saves and waits to be killed.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/data_folder.h"
#include "commands/library/history_store.h"
#include "commands/library/persona_store.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view store = argv[1];
  const int count = std::atoi(argv[2]);
  const size_t payload = static_cast<size_t>(std::atol(argv[3]));
  // Each save carries this much, so that a kill mostly lands inside a write.
  const std::string filler(payload, 'A');
  qv::HistoryStore history([] { return qv::app_data_folder(); });
  say("ready");
  for (int i = 1; i <= count; ++i) {
    const std::string id = std::to_string(i);
    if (store == "history") {
      const qv::HistoryEntry entry{.id = id,
                                   .timestamp = "2025-01-02T03:04:05.678Z",
                                   .app_name = "Code",
                                   .window_title = "main.cpp",
                                   .result_text = "answer " + id,
                                   .screenshot_base64 = filler};
      if (auto saved = history.save(entry); !saved) {
        say("failed " + saved.error());
        return 1;
      }
    } else {
      const qv::CustomPersona persona{.id = id,
                                      .app_name_match = "Code",
                                      .display_name = "Persona " + id,
                                      .persona_directive = "Answer briefly.",
                                      .documents = {{"notes.txt", filler}},
                                      .model = "claude",
                                      .created_at = "2025-01-02T03:04:05.678Z"};
      if (auto saved = qv::save_custom_persona(persona); !saved) {
        say("failed " + saved.error());
        return 1;
      }
    }
    say("saved " + id);
  }
  say("done");
  for (;;) ::pause();
}
