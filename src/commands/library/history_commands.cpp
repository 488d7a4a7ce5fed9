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
  // cap it runs to hundreds of megabytes. With "preview" it is only what the
  // pane's rows show (each answer's first units, no image), a few kilobytes
  // an entry, so that opening the pane does not carry every answer and image
  // to the page; the pane asks for one whole entry when it is opened.
  table.add_async_text("get_history",
                       [store](const CallArgs& args, const CallContext&) -> TextResult {
                         auto preview = args.optional_count("preview");
                         if (!preview) return std::unexpected(std::move(preview.error()));
                         if (*preview) return JsonText{store->preview_text(**preview)};
                         return JsonText{store->list_text()};
                       });

  // One whole entry, by its id; "index" tells apart entries with the same id.
  table.add_async_text("get_history_entry",
                       [store](const CallArgs& args, const CallContext&) -> TextResult {
                         auto id = args.text("id");
                         if (!id) return std::unexpected(std::move(id.error()));
                         auto index = args.optional_count("index");
                         if (!index) return std::unexpected(std::move(index.error()));
                         return JsonText{store->entry_text(*id, *index)};
                       });

  table.add_async("clear_history", [store](const CallArgs&, const CallContext&) -> CommandResult {
    if (auto cleared = store->clear(); !cleared) return std::unexpected(std::move(cleared.error()));
    return JsonValue(nullptr);
  });
}

}  // namespace qv
