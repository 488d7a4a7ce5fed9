#pragma once

#include <memory>

#include "commands/analysis/analyze_command.h"
#include "lib/command_registry.h"

namespace qv {

// analyze_with_claude (asynchronous) with the given services and the
// platform's protection.
void add_analysis_commands(CommandTable& table, std::shared_ptr<const AnalysisServices> services);

// The same with the program's services.
void add_analysis_commands(CommandTable& table);

}  // namespace qv
