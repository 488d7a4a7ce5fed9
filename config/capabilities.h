#pragma once

// Which of the framework's commands each of the program's windows may call.

#include <expected>
#include <string>
#include <vector>

#include "framework/capabilities.h"

namespace qv {

// The program's two capabilities: the window "main" and the window "overlay".
const std::vector<Capability>& program_capabilities();

// Those capabilities resolved against the framework's permissions.
std::expected<CapabilitySet, std::string> program_capability_set();

}  // namespace qv
