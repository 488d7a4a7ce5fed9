#include "platform/process.h"

#include <glib.h>

#include <fmt/format.h>

#include "platform/linux/descriptors.h"
#include "platform/linux/gobject_ptr.h"

namespace qv {

std::expected<std::filesystem::path, std::string> installed_program(
    const std::filesystem::path& link_text, const std::filesystem::path& running) {
  constexpr std::string_view kGone = " (deleted)";
  const std::string text = link_text.string();
  if (!text.ends_with(kGone)) return link_text;
  std::error_code ec;
  // A file that is really named so, and is the one running.
  if (std::filesystem::equivalent(link_text, running, ec)) return link_text;
  // Replaced or removed since it started: what is installed there now.
  const std::filesystem::path installed = text.substr(0, text.size() - kGone.size());
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  return std::unexpected(fmt::format("the program's file {} is gone", installed.string()));
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return installed_program(path, "/proc/self/exe");
}

std::expected<void, std::string> spawn_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string exe = executable.string();
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  GErrorOut error;
  // The child is reaped by nobody once we exit; init adopts it.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     mark_above_standard_streams_close_on_exec, nullptr, nullptr, error.out()))
    return std::unexpected(std::string(error.message()));
  return {};
}

void keep_descriptors_from_started_processes() {
  mark_above_standard_streams_close_on_exec();
}

}  // namespace qv
