#pragma once

// The command table: each of the program's command names with its wrapper.
// Each area adds its own commands (its add_<…>_commands); src/app/command_table.cpp
// assembles the one table of the program.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.h"
#include "records/call_args.h"

namespace qv {

enum class CommandKind {
  kSynchronous,   // runs inside the dispatch, on the thread that received the call
  kAsynchronous,  // runs as a task of its own on the task pool
};

// Reads the arguments in the command's order (answering the first one that
// cannot be read), runs the body and gives its value or error text.
using CommandWrapper = std::function<CommandResult(const CallArgs&, const CallContext&)>;
// The same for a command whose value is answered as JSON text.
using TextCommandWrapper = std::function<TextResult(const CallArgs&, const CallContext&)>;

struct CommandEntry {
  CommandKind kind = CommandKind::kSynchronous;
  CommandWrapper run;           // empty for a command answered as JSON text
  TextCommandWrapper run_text;  // set instead of run for those
};

class CommandTable {
 public:
  // A name added twice is a programming error: std::logic_error.
  void add(std::string name, CommandKind kind, CommandWrapper run);
  void add_sync(std::string name, CommandWrapper run) {
    add(std::move(name), CommandKind::kSynchronous, std::move(run));
  }
  void add_async(std::string name, CommandWrapper run) {
    add(std::move(name), CommandKind::kAsynchronous, std::move(run));
  }
  // An asynchronous command answered as JSON text.
  void add_async_text(std::string name, TextCommandWrapper run);

  // Byte-exact: no trimming, no case folding, no prefixes.
  const CommandEntry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  void add_entry(std::string name, CommandEntry entry);

  std::map<std::string, CommandEntry, std::less<>> entries_;
};

}  // namespace qv
