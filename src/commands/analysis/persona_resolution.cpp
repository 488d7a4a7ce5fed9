/*
 * Decides which role text and model an analysis gets, or that it gets none because the application
 * is blocked. The application name and title are lower-cased once, then pass through the block
 * list, the custom personas and the catalog's category rules in that order, and the first step
 * that decides ends the search. Catalog lookups treat a missing or wrongly typed value as null, so
 * a damaged catalog leads to the fallback values rather than an exception.
 */
#include "commands/analysis/persona_resolution.h"

#include "base/lower_case.h"
#include "catalog/category_catalog.h"
#include "commands/library/persona_store.h"

namespace qv {
namespace {

constexpr std::string_view kBrowserPrefix = "browser:";

bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

// An object's member, or null when it has none (also when it is no object).
const CategoryCatalog& member(const CategoryCatalog& object, const std::string& key) {
  // Results are returned by reference, so a missing member needs a null that outlives the call.
  // This also lets lookups be nested without checks: a member of the null is the null again.
  static const CategoryCatalog kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A JSON string's text, or none for any other value (a missing key is null).
std::optional<std::string_view> text_of(const CategoryCatalog& value) {
  // The view points into the catalog's own string and is valid only as long as that value.
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

// A pattern is looked for in the application name, or in the title when it begins with "browser:".
// For example, "Browser:GitHub" is lower-cased to "browser:github", and "github" is then searched
// in the title. An empty pattern is contained in any text and so matches everything.
bool persona_matches(const CustomPersona& persona, std::string_view app, std::string_view title) {
  const std::string match = to_lower_full(persona.app_name_match);
  if (std::string_view(match).starts_with(kBrowserPrefix))
    return contains(title, std::string_view(match).substr(kBrowserPrefix.size()));
  return contains(app, match);
}

std::string directive_with_documents(const CustomPersona& persona) {
  std::string directive = persona.persona_directive;
  for (const DocumentEntry& document : persona.documents) {
    // A document without text adds no heading either.
    if (document.text.empty()) continue;
    directive.append("\n\n--- Reference: ")
        .append(document.name)
        .append(" ---\n")
        .append(document.text);
  }
  return directive;
}

// The first entry of a byte-ordered object whose key `text` contains.
std::optional<std::string_view> first_contained(const CategoryCatalog& table,
                                                std::string_view text) {
  // A matching key whose category is not a text gives an empty category, not none, so the search
  // still ends there and the caller's default is not used.
  if (!table.is_object()) return std::nullopt;
  for (const auto& [fragment, category] : table.items())
    if (contains(text, fragment)) return text_of(category).value_or("");
  return std::nullopt;
}

bool any_contained(const CategoryCatalog& list, std::string_view text) {
  if (!list.is_array()) return false;
  for (const auto& fragment : list)
    if (auto f = text_of(fragment); f && contains(text, *f)) return true;
  return false;
}

// An application mapping wins over the browser rules. The title counts only for an application
// listed in target_apps, where a title without a known keyword gives CONTENT_WEB; any other
// application is GENERAL_UI. Catalog fragments are compared as written against lower-cased text.
std::string_view category_for(const CategoryCatalog& config, std::string_view app,
                              std::string_view title) {
  if (auto category = first_contained(member(config, "app_mappings"), app)) return *category;
  const CategoryCatalog& rules = member(config, "browser_rules");
  if (any_contained(member(rules, "target_apps"), app))
    return first_contained(member(rules, "title_keywords"), title).value_or("CONTENT_WEB");
  return "GENERAL_UI";
}

}  // namespace

bool on_privacy_block_list(std::string_view app_name) {
  return any_contained(member(load_app_config(), "privacy_blacklist"), to_lower_full(app_name));
}

std::optional<ResolvedPersona> resolve_persona_for_context(std::string_view app_name,
                                                           std::string_view window_title,
                                                           const PersonaSource& personas) {
  const CategoryCatalog& config = load_app_config();
  const std::string app = to_lower_full(app_name);
  const std::string title = to_lower_full(window_title);

  // Only the application name decides the block; a title may mention anything.
  if (any_contained(member(config, "privacy_blacklist"), app)) return std::nullopt;

  // The block check comes first so that no custom persona can lift a block. List order matters: a
  // broad pattern early in the list hides those after it.
  for (const CustomPersona& persona : personas()) {
    if (persona_matches(persona, app, title))
      return ResolvedPersona{directive_with_documents(persona), persona.model};
  }

  const std::string_view category = category_for(config, app, title);
  const CategoryCatalog& entry = member(member(config, "categories"), std::string(category));
  // Starts from the fallbacks and replaces directive and model separately, so a catalog entry with
  // only one of them keeps the fallback for the other.
  ResolvedPersona resolved{std::string(FALLBACK_PERSONA_DIRECTIVE), std::string(kFallbackModel)};
  if (auto directive = text_of(member(entry, "persona_directive")))
    resolved.persona_directive = *directive;
  if (auto model = text_of(member(entry, "model"))) resolved.model = *model;
  return resolved;
}

std::optional<ResolvedPersona> resolve_persona_for_context(std::string_view app_name,
                                                           std::string_view window_title) {
  return resolve_persona_for_context(app_name, window_title, load_custom_personas);
}

}  // namespace qv
