#include "commands/library/history_commands.h"

#include <memory>

#include "base/data_folder.h"
#include "commands/library/history_store.h"

namespace qv {

void add_history_commands(CommandTable& table) {
  // One store for the three commands, so that their uses of the file never interleave.
  auto store = std::make_shared<HistoryStore>([] { return app_data_folder(); });

  table.add_async("save_history_entry",
                  [store](const CallArgs& args, const CallContext&) -> CommandResult {
                    auto entry = history_entry_arg(args);
                    if (!entry) return std::unexpected(std::move(entry.error()));
                    if (auto saved = store->save(*entry); !saved) {
                      return std::unexpected(std::move(saved.error()));
                    }
                    return JsonValue(nullptr);
                  });

  // The list is answered as the file holds it, never built as a tree: at its
  // cap it runs to hundreds of megabytes.
  table.add_async_text("get_history", [store](const CallArgs&, const CallContext&) -> TextResult {
    return JsonText{store->list_text()};
  });

  table.add_async("clear_history", [store](const CallArgs&, const CallContext&) -> CommandResult {
    if (auto cleared = store->clear(); !cleared) return std::unexpected(std::move(cleared.error()));
    return JsonValue(nullptr);
  });
}

}  // namespace qv
