/*
 * Names the permissions each window is granted and resolves them against the framework's own. The
 * resulting set ends up in the start options, where it answers whether a caller may run a command.
 */
#include "config/capabilities.h"

namespace qv {

const std::vector<Capability>& program_capabilities() {
  // Built once on the first call, so the returned reference stays valid afterwards.
  static const std::vector<Capability> kCapabilities = {
      {.identifier = "main-window",
       .windows = {"main"},
       .webviews = {},
       .permissions = {"core:default", "deep-link:allow-get-current", "dialog:allow-open",
                       "global-shortcut:allow-register", "global-shortcut:allow-unregister",
                       "global-shortcut:allow-is-registered", "opener:allow-open-url",
                       "process:allow-open"}},
      {.identifier = "overlay",
       .windows = {"overlay"},
       .webviews = {},
       .permissions = {"core:default", "process:allow-open"}},
  };
  return kCapabilities;
}

std::expected<CapabilitySet, std::string> program_capability_set() {
  return CapabilitySet::build(program_capabilities(), framework_permissions());
}

}  // namespace qv
