/*
 * Keeps each provider's key in two places, a protected file and a cache in AppState, and moves it
 * between them. Setting a key writes the file before the cache, reading asks the cache before the
 * file, and the start-up load goes from file to cache. What differs between providers comes in
 * through the ProviderKeySlot.
 */
#include "commands/library/provider_keys.h"

#include <fmt/format.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/unicode.h"
#include "platform/protected_file.h"

namespace qv {
namespace {

std::filesystem::path key_path(const ProviderKeySlot& slot) {
  return app_data_folder() / slot.file_name;
}

std::unexpected<std::string> lock_failure() {
  return std::unexpected(std::string(kLockFailureText));
}

}  // namespace

CommandResult set_provider_key(const ProviderKeySlot& slot, AppState& state, std::string_view key,
                               const UserProtection& protection) {
  const std::string trimmed(trim_white_space(key));
  // The file comes first: when the write fails, the cache keeps its earlier key and the caller
  // gets the slot's message with the error filled in.
  if (auto written = write_protected_file(key_path(slot), trimmed, protection); !written)
    return std::unexpected(fmt::format(fmt::runtime(slot.save_failure), written.error()));
  if (!(state.*slot.cache).set(trimmed)) return lock_failure();
  return nullptr;
}

CommandResult get_provider_key(const ProviderKeySlot& slot, AppState& state,
                               std::string_view window_label, const UserProtection& protection) {
  if (window_label != kKeyReaderWindow) return std::unexpected(std::string(kNotAllowedFromWindow));
  // Two layers: the outer one tells a failed lock, the inner one whether a key is cached. A cached
  // empty key still counts and is answered as an empty string, not null.
  auto cached = (state.*slot.cache).get();
  if (!cached) return lock_failure();
  if (*cached) return JsonValue(std::move(**cached));
  if (auto stored = read_protected_file(key_path(slot), protection))
    return JsonValue(std::move(stored->text));
  return nullptr;
}

CommandResult delete_provider_key(const ProviderKeySlot& slot, AppState& state) {
  (void)remove_file(key_path(slot));
  if (!(state.*slot.cache).set(std::nullopt)) return lock_failure();
  return nullptr;
}

void restore_provider_keys(AppState& state, const UserProtection& protection) {
  for (const auto& slot : kProviderKeySlots) {
    const auto path = key_path(slot);
    auto stored = read_protected_file(path, protection);
    // A key that cannot be read leaves its cache untouched and does not keep the other slots from
    // loading.
    if (!stored) continue;
    // A poisoned lock cannot happen before the first command; skip it if it does.
    (void)(state.*slot.cache).set(stored->text);
    // A failed rewrite keeps the plain file; the next start tries again.
    if (stored->form == TextForm::kPlain)
      (void)write_protected_file(path, stored->text, protection);
  }
}

}  // namespace qv
