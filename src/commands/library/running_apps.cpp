/*
 * Turns the platform's process image names into the sorted list of program names that
 * get_running_apps answers with. Each image name is decoded, loses its suffix and is dropped if
 * nothing remains; sorting and removing duplicates follow once all are collected.
 */
#include "commands/library/running_apps.h"

#include <algorithm>

#include "base/unicode.h"
#include "platform/services.h"

namespace qv {
namespace {

// A program (or a test) without the platform's process list answers instead.
constexpr std::string_view kNoProcesses = "The process list is not available";

std::optional<std::string> without_exe_suffix(std::string_view name) {
  // Only these two spellings: ".Exe" is part of the name.
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  // An image called just ".exe" ends here as none.
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string decoded(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string text = decoder.feed(bytes);
  // Gives out what the decoder still holds, such as a multi-byte character cut off at the end of
  // the input.
  text += decoder.finish();
  return text;
}

}  // namespace

std::optional<std::string> parse_tasklist_line(std::string_view line) {
  std::string_view text = trim_white_space(line);
  const size_t first = text.find_first_not_of('"');
  // Skips the leading quotes, then the next quote ends the name: "chrome.exe","1234" is cut to
  // chrome.exe and comes out as chrome. A line of nothing but quotes becomes empty and gives none.
  text.remove_prefix(first == std::string_view::npos ? text.size() : first);
  text = text.substr(0, text.find('"'));
  return without_exe_suffix(trim_white_space(text));
}

std::optional<std::string> app_name_from_image(std::string_view image_name) {
  return without_exe_suffix(decoded(image_name));
}

void sort_unique_names(std::vector<std::string>& names) {
  // std::string compares as unsigned bytes, which is the UTF-8 code point order.
  std::sort(names.begin(), names.end());
  // std::unique drops only equal neighbours, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::vector<std::string> list_running_apps(const RunningProcesses& processes) {
  std::vector<std::string> names;
  for (const std::string& image : processes.names()) {
    if (auto name = app_name_from_image(image)) names.push_back(std::move(*name));
  }
  sort_unique_names(names);
  return names;
}

void add_running_apps_commands(CommandTable& table) {
  table.add_sync("get_running_apps", [](const CallArgs&, const CallContext& ctx) -> CommandResult {
    // A missing process list is answered as an error, so the page can tell it from an empty list.
    if (!ctx.platform || !ctx.platform->processes)
      return std::unexpected(std::string(kNoProcesses));
    JsonValue names = JsonValue::array();
    for (std::string& name : list_running_apps(*ctx.platform->processes))
      names.push_back(std::move(name));
    return names;
  });
}

}  // namespace qv
