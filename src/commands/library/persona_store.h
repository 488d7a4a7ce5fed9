#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/persona.h"

namespace qv {

// custom_personas.json in the application's folder under user_data_dir(); none
// when there is no user data folder (no "." in its place). Creates nothing.
std::optional<std::filesystem::path> custom_personas_path();

// The stored list in file order; empty when the file is missing, unreadable or
// not a whole valid list. Never fails.
std::vector<CustomPersona> load_custom_personas();

// Replaces the file atomically with the list in its indented form. A file that
// is there but does not read as a list is first kept beside it as
// custom_personas.json.corrupt-<unix seconds> (see keep_damaged_file). Errors:
// "Cannot resolve data dir", "the persona list would be larger than N bytes"
// (more than a load reads), or the text of the I/O error.
std::expected<void, std::string> save_custom_personas(const std::vector<CustomPersona>& list);

// Replaces the first persona with the same id in place, else appends it. A
// persona with a text past its bound (text_bounds.h) is refused with "<field>
// is longer than N bytes" before the file is touched.
std::expected<void, std::string> save_custom_persona(const CustomPersona& persona);

// Removes every persona with this id and saves, also when none was removed.
std::expected<void, std::string> delete_custom_persona(std::string_view id);

}  // namespace qv
