/*
 * Converts personas and their documents between JSON and structs. Reading runs from the list to
 * each persona to its documents, with read_record_fields matching keys or array positions against
 * the shapes below and handing each value to a lambda by field index. The first fault drops the
 * whole result. Writing builds ordered values, so the order of the assignments is the order of
 * keys in the output.
 */
#include "records/persona.h"

#include <array>

namespace qv {

namespace {

// An entry's position is the index given to the field reader and its place in the array form, so a
// new order here must be matched in document_entry_from_map.
constexpr std::array<FieldKey, 2> kDocumentFields{{{"name", true}, {"text", true}}};
constexpr RecordShape kDocumentShape{"DocumentEntry", kDocumentFields, 2};

constexpr std::array<FieldKey, 7> kPersonaFields{{
    {"id", true},
    {"app_name_match", true},
    {"display_name", true},
    {"persona_directive", true},
    {"documents", false},
    {"model", true},
    {"created_at", true},
}};
// model and created_at follow documents, so the array form needs all seven.
constexpr RecordShape kPersonaShape{"CustomPersona", kPersonaFields, 7};

}  // namespace

std::expected<DocumentEntry, JsonFault> document_entry_from_map(const JsonNode& node,
                                                                JsonSource source) {
  DocumentEntry document;
  auto fault =
      read_record_fields(node, source, kDocumentShape, [&](size_t index, const JsonNode& value) {
        return read_text_field(value, index == 0 ? document.name : document.text);
      });
  if (fault) return std::unexpected(std::move(*fault));
  return document;
}

std::expected<CustomPersona, JsonFault> custom_persona_from_map(const JsonNode& node,
                                                                JsonSource source) {
  CustomPersona persona;
  // Runs parallel to kPersonaFields, one target per index. The null at index 4 marks documents,
  // the one field that is not a string; a mismatch would store values in the wrong member.
  std::string* const texts[] = {
      &persona.id, &persona.app_name_match, &persona.display_name, &persona.persona_directive,
      nullptr,     &persona.model,          &persona.created_at};
  auto fault = read_record_fields(
      node, source, kPersonaShape,
      [&](size_t index, const JsonNode& value) -> std::optional<JsonFault> {
        if (texts[index]) return read_text_field(value, *texts[index]);
        // Reached only for documents. If the key is absent the list stays empty, but an explicit
        // null is refused, since read_record_list accepts only an array.
        auto documents = read_record_list<DocumentEntry>(value, source, document_entry_from_map);
        // The inner fault goes up unchanged, so its offset still points into the failing document.
        if (!documents) return std::move(documents.error());
        persona.documents = std::move(*documents);
        return std::nullopt;
      });
  if (fault) return std::unexpected(std::move(*fault));
  return persona;
}

JsonValue custom_persona_to_value(const CustomPersona& persona) {
  JsonValue documents = JsonValue::array();
  for (const DocumentEntry& document : persona.documents) {
    JsonValue item = JsonValue::object();
    item["name"] = document.name;
    item["text"] = document.text;
    documents.push_back(std::move(item));
  }
  JsonValue value = JsonValue::object();
  value["id"] = persona.id;
  value["app_name_match"] = persona.app_name_match;
  value["display_name"] = persona.display_name;
  value["persona_directive"] = persona.persona_directive;
  // Written even when empty, as [], although reading allows the key to be absent.
  value["documents"] = std::move(documents);
  value["model"] = persona.model;
  value["created_at"] = persona.created_at;
  return value;
}

JsonValue custom_personas_to_value(const std::vector<CustomPersona>& list) {
  JsonValue value = JsonValue::array();
  for (const CustomPersona& persona : list) value.push_back(custom_persona_to_value(persona));
  return value;
}

std::string custom_personas_to_file_text(const std::vector<CustomPersona>& list) {
  return to_indented_json(custom_personas_to_value(list));
}

std::expected<std::vector<CustomPersona>, std::string> parse_custom_personas_json(
    std::string_view text) {
  return read_record_text<std::vector<CustomPersona>>(
      text, [](const JsonNode& node, JsonSource source) {
        return read_record_list<CustomPersona>(node, source, custom_persona_from_map);
      });
}

std::expected<CustomPersona, std::string> custom_persona_arg(const CallArgs& args) {
  return args.record<CustomPersona>("persona", custom_persona_from_map);
}

}  // namespace qv
