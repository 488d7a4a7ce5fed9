/*
 * Decides which commands a caller may run. CapabilitySet::build expands each capability's
 * permissions into command names and files a grant, made of label patterns, under each name.
 * allows looks a "plugin:" command up in that map and tests its grants against the caller, while
 * other commands depend only on the caller being an app page. granted_commands applies the same
 * grant_counts test over the whole map, so the two agree except for kChannelFetchCommand, which
 * allows admits without looking at the map. Nothing here changes the map after build returns.
 */
#include "framework/capabilities.h"

#include <initializer_list>

#include <fmt/core.h>

#include "base/unicode.h"

namespace qv {
namespace {

// Used both to compose the names in permission() and to route in allows; if the two differed,
// granted commands would not be found.
constexpr std::string_view kFrameworkPrefix = "plugin:";

// Matches without recursion by remembering only the last '*' and retrying from it. For "*ab" on
// "aab", the star first takes nothing and 'b' fails against the second 'a'; the star then takes
// one character and "ab" matches the rest. Works on bytes, so '?' stands for one byte.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where the
    // text holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: let that star take one more byte and start again just behind it.
      // Earlier stars need no retry, because the last one can absorb whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text used up but pattern left over is no match: "main-?" fails on "main-", while "main-*"
  // passes because trailing stars may match nothing.
  return p == pattern.size();
}

// Spells out the full names that callers use, so group "dialog" with command "open" becomes
// "plugin:dialog|open". These must equal the called name exactly, as grants are looked up by it.
PermissionDefinition permission(std::string_view identifier, std::string_view group,
                                std::initializer_list<std::string_view> commands) {
  PermissionDefinition definition{std::string(identifier), {}};
  for (std::string_view command : commands) {
    definition.commands.push_back(fmt::format("{}{}|{}", kFrameworkPrefix, group, command));
  }
  return definition;
}

// False for an empty list, so a capability that names neither windows nor web views never applies
// to a caller.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const LabelPattern& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

bool grant_counts(const Grant& grant, const fw::Caller& caller) {
  if (!caller.app_origin) return false;  // every grant is for the app's own pages only
  // Either list is enough: a matching window label grants the command even if no web view pattern
  // matches, and the reverse.
  return any_matches(grant.windows, caller.window_label) ||
         any_matches(grant.webviews, caller.webview_label);
}

}  // namespace

// The way to make a LabelPattern from text, as the constructor is private; a pattern that exists
// has therefore passed these checks.
std::expected<LabelPattern, std::string> LabelPattern::parse(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected(std::string("empty label pattern"));
  for (char c : pattern) {
    // glob_match has no character sets, alternatives or escapes and would take these characters
    // literally, so a pattern like "{a,b}" is refused instead of quietly matching nothing
    // intended.
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') {
      return std::unexpected(fmt::format("unsupported label pattern: {}", pattern));
    }
  }
  return LabelPattern(std::string(pattern));
}

bool LabelPattern::matches(std::string_view label) const {
  return glob_match(text_, label);
}

const std::vector<PermissionDefinition>& framework_permissions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Identifiers are compared whole in build, and a command left out of this table cannot be
  // granted through it.
  static const std::vector<PermissionDefinition> kDefinitions = {
      permission("core:app:default", "app",
                 {"version", "name", "framework_version", "identifier", "bundle_type",
                  "register_listener", "remove_listener", "supports_multiple_windows"}),
      permission("core:event:default", "event", {"listen", "unlisten", "emit", "emit_to"}),
      permission("core:image:default", "image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      permission("core:menu:default", "menu",
                 {"new",
                  "append",
                  "prepend",
                  "insert",
                  "remove",
                  "remove_at",
                  "items",
                  "get",
                  "popup",
                  "create_default",
                  "set_as_app_menu",
                  "set_as_window_menu",
                  "text",
                  "set_text",
                  "is_enabled",
                  "set_enabled",
                  "set_accelerator",
                  "set_as_windows_menu_for_nsapp",
                  "set_as_help_menu_for_nsapp",
                  "is_checked",
                  "set_checked",
                  "set_icon"}),
      permission("core:path:default", "path",
                 {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                  "basename", "is_absolute"}),
      permission("core:resources:default", "resources", {"close"}),
      permission("core:tray:default", "tray",
                 {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                  "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                  "set_icon_with_as_template", "set_show_menu_on_left_click"}),
      permission(
          "core:webview:default", "webview",
          {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}),
      permission("core:window:default", "window",
                 {"get_all_windows",    "scale_factor",
                  "inner_position",     "outer_position",
                  "inner_size",         "outer_size",
                  "is_fullscreen",      "is_minimized",
                  "is_maximized",       "is_focused",
                  "is_decorated",       "is_resizable",
                  "is_maximizable",     "is_minimizable",
                  "is_closable",        "is_visible",
                  "is_enabled",         "title",
                  "current_monitor",    "primary_monitor",
                  "monitor_from_point", "available_monitors",
                  "cursor_position",    "theme",
                  "is_always_on_top",   "activity_name",
                  "scene_identifier",   "internal_toggle_maximize"}),
      permission("deep-link:allow-get-current", "deep-link", {"get_current"}),
      permission("dialog:allow-open", "dialog", {"open"}),
      permission("global-shortcut:allow-register", "global-shortcut", {"register"}),
      permission("global-shortcut:allow-unregister", "global-shortcut", {"unregister"}),
      permission("global-shortcut:allow-is-registered", "global-shortcut", {"is_registered"}),
      permission("opener:allow-open-url", "opener", {"open_url"}),
      permission("process:allow-open", "process", {"open"}),
  };
  return kDefinitions;
}

// All or nothing: the first bad pattern or unknown permission returns an error, and the partly
// filled set is dropped. Patterns are parsed even for a capability that lists no permissions.
std::expected<CapabilitySet, std::string> CapabilitySet::build(
    const std::vector<Capability>& capabilities,
    const std::vector<PermissionDefinition>& definitions) {
  // "core:default" stands for the nine group defaults of the framework core.
  static constexpr std::string_view kCoreDefaults[] = {
      "core:app:default",  "core:event:default",   "core:image:default",
      "core:menu:default", "core:path:default",    "core:resources:default",
      "core:tray:default", "core:webview:default", "core:window:default"};

  // Compares exactly and takes the first match, so a second definition with the same identifier
  // would be ignored. The pointer refers into `definitions`, which does not change during build.
  auto find_definition = [&](std::string_view identifier) -> const PermissionDefinition* {
    for (const PermissionDefinition& definition : definitions) {
      if (definition.identifier == identifier) return &definition;
    }
    return nullptr;
  };

  CapabilitySet set;
  for (const Capability& capability : capabilities) {
    Grant grant;
    for (std::string_view text : capability.windows) {
      auto pattern = LabelPattern::parse(text);
      if (!pattern) return std::unexpected(pattern.error());
      grant.windows.push_back(std::move(*pattern));
    }
    for (std::string_view text : capability.webviews) {
      auto pattern = LabelPattern::parse(text);
      if (!pattern) return std::unexpected(pattern.error());
      grant.webviews.push_back(std::move(*pattern));
    }

    std::vector<std::string_view> identifiers;
    for (std::string_view identifier : capability.permissions) {
      // Only this name is expanded, and each of the nine names it yields must be in `definitions`,
      // or build fails as for any unknown permission.
      if (identifier == "core:default") {
        identifiers.insert(identifiers.end(), std::begin(kCoreDefaults), std::end(kCoreDefaults));
      } else {
        identifiers.push_back(identifier);
      }
    }

    // One grant entry per capability and command, however many of its
    // permissions name the command.
    std::map<std::string, bool, std::less<>> commands;
    for (std::string_view identifier : identifiers) {
      const PermissionDefinition* definition = find_definition(identifier);
      if (!definition) {
        return std::unexpected(fmt::format("unknown permission {} in capability {}", identifier,
                                           capability.identifier));
      }
      // The map serves as a set and its value is not read. A capability listing both
      // "core:default" and "core:app:default" names "plugin:app|version" twice but gets one grant
      // for it.
      for (const std::string& command : definition->commands) commands[command] = true;
    }
    // Every command receives its own copy of the grant. Two capabilities naming the same command
    // leave two grants under it, and a caller needs to satisfy just one.
    for (const auto& [command, _] : commands) set.grants_[command].push_back(grant);
  }
  return set;
}

bool CapabilitySet::allows(std::string_view command, const fw::Caller& caller) const {
  if (command.starts_with(kFrameworkPrefix)) {
    // Stands before the lookup and the origin test, so neither a missing grant nor a foreign page
    // stops this command.
    if (command == kChannelFetchCommand) return true;
    // The deny table is empty.
    auto found = grants_.find(command);
    // A framework command that no capability granted, or that does not exist at all, is refused
    // here; the default is no.
    if (found == grants_.end()) return false;
    for (const Grant& grant : found->second) {
      if (grant_counts(grant, caller)) return true;
    }
    return false;
  }
  // The program defines no permissions for its own commands: its own pages call
  // them freely, and content of any other address finds no grant.
  return caller.app_origin;
}

// Empty for a caller that is not an app page, since grant_counts then fails throughout. The
// channel fetch command shows up only if some capability grants it, although allows admits it
// regardless.
std::vector<std::string> CapabilitySet::granted_commands(const fw::Caller& caller) const {
  std::vector<std::string> out;
  for (const auto& [command, grants] : grants_) {
    for (const Grant& grant : grants) {
      if (grant_counts(grant, caller)) {
        out.push_back(command);
        // One matching grant is enough; going on would list a command once per capability that
        // grants it.
        break;
      }
    }
  }
  return out;
}

std::string refusal_text(std::string_view command) {
  return fmt::format("Command {} not allowed", quoted_excerpt(command));
}

}  // namespace qv
