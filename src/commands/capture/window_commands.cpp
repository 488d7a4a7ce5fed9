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

}  // namespace

int32_t point_coordinate(double v) {
  return round_to_i32(v);
}

std::string app_name_from_executable(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return std::string(name);
}

CommandResult get_window_at_point(WindowLookup& windows, double x, double y) {
  auto window = windows.top_level_window_at(point_coordinate(x), point_coordinate(y));
  if (!window) return std::unexpected(std::string("No window at point"));
  std::string app_name(kUnknownAppName);
  if (window->process_id != 0) {
    if (auto path = windows.executable_path(window->process_id)) {
      std::string name = app_name_from_executable(*path);
      if (!name.empty()) app_name = std::move(name);
    }
  }
  // The overlay covers its whole monitor; naming it would name nothing useful.
  const bool own = (window->process_id != 0 && window->process_id == windows.own_process_id()) ||
                   equals_ignoring_ascii_case(app_name, kOwnName);
  if (own) return std::unexpected(std::string("Own window at point"));
  return window_info_response(WindowInfo{std::move(app_name), std::move(window->title)});
}

CommandResult get_active_window_info(WindowLookup& windows) {
  auto window = windows.foreground_window();
  if (!window) return std::unexpected(std::string("Failed to get active window: ()"));
  return window_info_response(WindowInfo{std::move(window->app_name), std::move(window->title)});
}

}  // namespace qv
