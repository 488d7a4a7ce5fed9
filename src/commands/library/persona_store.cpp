#include "commands/library/persona_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/data_folder.h"
#include "base/files.h"
#include "base/io_error.h"
#include "base/unicode.h"
#include "commands/library/text_bounds.h"

namespace qv {
namespace {

constexpr std::string_view kFileName = "custom_personas.json";

enum class FileState {
  kMissing,   // nothing at the path
  kList,      // read as a whole list
  kUnusable,  // there, but not a list we can read
};

struct Loaded {
  FileState state = FileState::kMissing;
  std::vector<CustomPersona> list;
};

Loaded load_from(const std::filesystem::path& path) {
  auto bytes = read_bounded_file(path, kStoreFileLimit);
  if (!bytes) {
    // Anything but a regular file in its place counts as missing.
    const ReadError& error = bytes.error();
    if (error.missing() || error.kind == ReadError::Kind::kNotRegular) return {};
    return {FileState::kUnusable, {}};
  }
  if (!is_valid_utf8(*bytes)) return {FileState::kUnusable, {}};
  auto list = parse_custom_personas_json(*bytes);
  if (!list) return {FileState::kUnusable, {}};
  return {FileState::kList, std::move(*list)};
}

// Keeps a file that a save is about to replace but that no load could read,
// so that the user's personas in it are not lost to the overwrite.
std::expected<void, std::string> keep_unusable_file(const std::filesystem::path& path) {
  if (auto kept = keep_damaged_file(path); !kept) return std::unexpected(kept.error().text());
  return {};
}

// The application's folder with its parents; our own folder only for the user.
std::expected<void, std::string> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(IoError{error.value()}.text());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(last_io_error().text());
  return {};
}

std::expected<void, std::string> write_list(const std::filesystem::path& path,
                                            const std::vector<CustomPersona>& list) {
  const std::string text = custom_personas_to_file_text(list);
  // A list past what a load reads would load as none at all.
  if (text.size() > kStoreFileLimit)
    return std::unexpected(
        fmt::format("the persona list would be larger than {} bytes", kStoreFileLimit));
  if (auto created = create_folder(path.parent_path()); !created) return created;
  if (auto written = write_file_atomic(path, text, 0600); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Why a persona is too large to keep, if it is.
std::optional<std::string> persona_past_bound(const CustomPersona& persona) {
  const BoundedText texts[] = {
      {"id", persona.id, kShortTextLimit},
      {"app_name_match", persona.app_name_match, kShortTextLimit},
      {"display_name", persona.display_name, kShortTextLimit},
      {"persona_directive", persona.persona_directive, kLongTextLimit},
      {"model", persona.model, kShortTextLimit},
      {"created_at", persona.created_at, kShortTextLimit},
  };
  if (auto fault = text_past_bound(texts)) return fault;
  for (size_t i = 0; i < persona.documents.size(); ++i) {
    const DocumentEntry& document = persona.documents[i];
    const std::string name = fmt::format("documents[{}].name", i);
    const std::string text = fmt::format("documents[{}].text", i);
    const BoundedText parts[] = {{name, document.name, kShortTextLimit},
                                 {text, document.text, kLongTextLimit}};
    if (auto fault = text_past_bound(parts)) return fault;
  }
  return std::nullopt;
}

// Load, change, save: the shape of both changing commands.
template <class Change>
std::expected<void, std::string> change_list(Change&& change) {
  const auto path = custom_personas_path();
  if (!path) return std::unexpected(std::string("Cannot resolve data dir"));
  Loaded loaded = load_from(*path);
  change(loaded.list);
  if (loaded.state == FileState::kUnusable) {
    if (auto kept = keep_unusable_file(*path); !kept) return kept;
  }
  return write_list(*path, loaded.list);
}

}  // namespace

std::optional<std::filesystem::path> custom_personas_path() {
  auto base = user_data_dir();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier / kFileName;
}

std::vector<CustomPersona> load_custom_personas() {
  const auto path = custom_personas_path();
  if (!path) return {};
  return load_from(*path).list;
}

std::expected<void, std::string> save_custom_personas(const std::vector<CustomPersona>& list) {
  const auto path = custom_personas_path();
  if (!path) return std::unexpected(std::string("Cannot resolve data dir"));
  if (load_from(*path).state == FileState::kUnusable) {
    if (auto kept = keep_unusable_file(*path); !kept) return kept;
  }
  return write_list(*path, list);
}

std::expected<void, std::string> save_custom_persona(const CustomPersona& persona) {
  if (auto fault = persona_past_bound(persona)) return std::unexpected(std::move(*fault));
  return change_list([&](std::vector<CustomPersona>& list) {
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const CustomPersona& p) { return p.id == persona.id; });
    if (same != list.end()) {
      *same = persona;
    } else {
      list.push_back(persona);
    }
  });
}

std::expected<void, std::string> delete_custom_persona(std::string_view id) {
  return change_list([&](std::vector<CustomPersona>& list) {
    std::erase_if(list, [&](const CustomPersona& p) { return p.id == id; });
  });
}

}  // namespace qv
