/*
 * Answers which application and title belong to the window at a point or in the foreground, and
 * lists the whole window stack with names. The point query and the stack walk both derive a
 * program name from the process's executable, then use it to recognise the program's own windows.
 * The foreground query passes on the name the lookup supplies and makes no such check.
 */
#include "commands/capture/window_commands.h"

#include "commands/capture/rounding.h"
#include "records/capture.h"

namespace qv {
namespace {

constexpr std::string_view kOwnName = "quorvane";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The program name of a window's process: "Unknown" when it cannot be read.
std::string app_name_of(WindowLookup& windows, uint32_t process_id) {
  // Id 0 is never looked up; it ends as "Unknown", like an unreadable path or an empty name.
  if (process_id != 0) {
    if (auto path = windows.executable_path(process_id)) {
      std::string name = app_name_from_executable(*path);
      if (!name.empty()) return name;
    }
  }
  return std::string(kUnknownAppName);
}

// Either test is enough: another process started from Quorvane.exe has a different id but still
// matches by name.
bool is_own(WindowLookup& windows, uint32_t process_id, std::string_view app_name) {
  return (process_id != 0 && process_id == windows.own_process_id()) ||
         equals_ignoring_ascii_case(app_name, kOwnName);
}

}  // namespace

int32_t point_coordinate(double v) {
  return round_to_i32(v);
}

std::string app_name_from_executable(std::string_view path) {
  // "C:\Apps\Foo.EXE" gives "Foo", while "Foo.Exe" keeps its ending; a path ending in a separator
  // gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return std::string(name);
}

WindowStack read_window_stack(WindowLookup& windows) {
  WindowStack stack;
  for (StackedWindow& window : windows.window_stack()) {
    FrozenWindow frozen;
    // Widened before adding, so the right and bottom edges cannot overflow 32 bits.
    frozen.rect = {window.x, window.y, int64_t{window.x} + window.width,
                   int64_t{window.y} + window.height};
    std::string app_name = app_name_of(windows, window.process_id);
    frozen.own = is_own(windows, window.process_id, app_name);
    frozen.overlay = frozen.own && window.bypasses_manager;
    // Comes after the ownership test because the name is moved away here. "Unknown" is left out,
    // so a window may have no names at all.
    if (app_name != kUnknownAppName) frozen.app_names.push_back(std::move(app_name));
    for (std::string& id : window.app_ids) frozen.app_names.push_back(std::move(id));
    stack.push_back(std::move(frozen));
  }
  return stack;
}

CommandResult get_window_at_point(WindowLookup& windows, double x, double y) {
  auto window = windows.top_level_window_at(point_coordinate(x), point_coordinate(y));
  if (!window) return std::unexpected(std::string("No window at point"));
  std::string app_name = app_name_of(windows, window->process_id);
  // The overlay covers its whole monitor; naming it would name nothing useful.
  if (is_own(windows, window->process_id, app_name))
    return std::unexpected(std::string("Own window at point"));
  return window_info_response(WindowInfo{std::move(app_name), std::move(window->title)});
}

CommandResult get_active_window_info(WindowLookup& windows) {
  auto window = windows.foreground_window();
  if (!window) return std::unexpected(std::string("Failed to get active window: ()"));
  return window_info_response(WindowInfo{std::move(window->app_name), std::move(window->title)});
}

}  // namespace qv
