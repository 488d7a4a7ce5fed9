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

  table.add_async("get_history", [store](const CallArgs&, const CallContext&) -> CommandResult {
    return history_list_to_value(store->entries());
  });

  table.add_async("clear_history", [store](const CallArgs&, const CallContext&) -> CommandResult {
    if (auto cleared = store->clear(); !cleared) return std::unexpected(std::move(cleared.error()));
    return JsonValue(nullptr);
  });
}

}  // namespace qv
