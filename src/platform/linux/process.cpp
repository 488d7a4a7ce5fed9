#include "platform/process.h"

#include <glib.h>

#include "platform/linux/descriptors.h"
#include "platform/linux/gobject_ptr.h"

namespace qv {

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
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
