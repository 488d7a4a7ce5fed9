/*
 * Connects the persona editor's commands to the persona store and the document reader, turning
 * their results into command results. Arguments are checked first, so a bad one leaves the file
 * untouched.
 */
#include "commands/library/persona_commands.h"

#include "commands/library/documents.h"
#include "commands/library/persona_store.h"
#include "records/persona.h"

namespace qv {
namespace {

CommandResult null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return JsonValue(nullptr);
}

}  // namespace

void add_persona_commands(CommandTable& table) {
  // The store takes no lock around its load, change and save: if this or the delete ran
  // asynchronously, two could overlap and lose a change.
  table.add_sync("save_custom_persona", [](const CallArgs& args, const CallContext&) {
    auto persona = custom_persona_arg(args);
    if (!persona) return CommandResult(std::unexpected(persona.error()));
    return null_or_error(save_custom_persona(*persona));
  });
  table.add_sync("get_custom_personas", [](const CallArgs&, const CallContext&) {
    // A missing or unreadable file gives an empty list here, not an error.
    return CommandResult(custom_personas_to_value(load_custom_personas()));
  });
  table.add_sync("delete_custom_persona", [](const CallArgs& args, const CallContext&) {
    auto id = args.text("id");
    if (!id) return CommandResult(std::unexpected(id.error()));
    // An unknown id also succeeds with null.
    return null_or_error(delete_custom_persona(*id));
  });
  // A document takes a while to read: the main loop goes on meanwhile.
  table.add_async("extract_document_text", [](const CallArgs& args, const CallContext&) {
    auto path = args.text("path");
    if (!path) return CommandResult(std::unexpected(path.error()));
    auto text = extract_document_text(*path);
    if (!text) return CommandResult(std::unexpected(text.error()));
    return CommandResult(JsonValue(std::move(*text)));
  });
}

}  // namespace qv
