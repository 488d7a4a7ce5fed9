#pragma once

// Which framework commands a window may call. The program's own commands are
// open to every page of the app's own origin; a framework command
// ("plugin:<group>|<command>") runs only when a grant names the calling window.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/caller.h"

namespace qv {

// A window- or web-view-label pattern matched against the whole label: '*' any
// run of characters, '?' one character, everything else itself.
class LabelPattern {
 public:
  static std::expected<LabelPattern, std::string> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Capability {
  std::string_view identifier;
  std::vector<std::string_view> windows;
  std::vector<std::string_view> webviews;
  std::vector<std::string_view> permissions;
};

// The permissions the framework's services define: which commands each allows.
struct PermissionDefinition {
  std::string identifier;
  std::vector<std::string> commands;  // full names: "plugin:<group>|<command>"
};

// One capability's grant of one command. Every grant here is for the app's own
// pages only and carries no scope.
struct Grant {
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
};

// By which a page collects a channel message; it runs for every caller.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

class CapabilitySet {
 public:
  // Resolves the capabilities against the permission definitions; fails on a
  // label pattern that does not parse or a permission nobody defines.
  static std::expected<CapabilitySet, std::string> build(
      const std::vector<Capability>& capabilities,
      const std::vector<PermissionDefinition>& definitions);

  bool allows(std::string_view command, const fw::Caller& caller) const;

  // The framework commands a caller may run, in name order.
  std::vector<std::string> granted_commands(const fw::Caller& caller) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& grants() const { return grants_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// The permission definitions of the framework's services.
const std::vector<PermissionDefinition>& framework_permissions();

// The error a refused call answers; it repeats a long name only in part.
std::string refusal_text(std::string_view command);

}  // namespace qv
