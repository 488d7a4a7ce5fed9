/*
 * Keeps the commands in a map sorted by name, which is also the order names() gives. Both kinds of
 * wrapper go in through add_entry, the one place that refuses duplicates.
 */
#include "lib/command_registry.h"

#include <stdexcept>

namespace qv {

void CommandTable::add(std::string name, CommandKind kind, CommandWrapper run) {
  add_entry(std::move(name), CommandEntry{kind, std::move(run), {}});
}

void CommandTable::add_async_text(std::string name, TextCommandWrapper run) {
  add_entry(std::move(name), CommandEntry{CommandKind::kAsynchronous, {}, std::move(run)});
}

void CommandTable::add_entry(std::string name, CommandEntry entry) {
  // try_emplace leaves the first entry untouched when the name is taken.
  auto [it, inserted] = entries_.try_emplace(std::move(name), std::move(entry));
  if (!inserted) throw std::logic_error("command added twice: " + it->first);
}

// Later adds never move a map's nodes, so the pointer stays good.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

}  // namespace qv
