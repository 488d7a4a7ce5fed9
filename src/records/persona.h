#pragma once

// The user's own personas and their reference documents, and the JSON forms of
// the persona list: compact in answers, indented by two spaces in its file.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/call_args.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace qv {

struct DocumentEntry {
  std::string name;
  std::string text;
  bool operator==(const DocumentEntry&) const = default;
};

struct CustomPersona {
  std::string id;
  std::string app_name_match;
  std::string display_name;
  std::string persona_directive;
  std::vector<DocumentEntry> documents;  // an absent key reads as empty
  std::string model;
  std::string created_at;
  bool operator==(const CustomPersona&) const = default;
};

// Object form, or array form of exactly 2 elements.
std::expected<DocumentEntry, JsonFault> document_entry_from_map(const JsonNode& node,
                                                                JsonSource source);
// Object form, or array form of exactly 7 elements.
std::expected<CustomPersona, JsonFault> custom_persona_from_map(const JsonNode& node,
                                                                JsonSource source);

JsonValue custom_persona_to_value(const CustomPersona& persona);
// The answer of get_custom_personas.
JsonValue custom_personas_to_value(const std::vector<CustomPersona>& list);
// The content of custom_personas.json ("[]" for no personas, no final line feed).
std::string custom_personas_to_file_text(const std::vector<CustomPersona>& list);

// The text of custom_personas.json as a whole list, or the first fault.
std::expected<std::vector<CustomPersona>, std::string> parse_custom_personas_json(
    std::string_view text);

// The argument "persona" of save_custom_persona, or the bridge's error text.
std::expected<CustomPersona, std::string> custom_persona_arg(const CallArgs& args);

}  // namespace qv
