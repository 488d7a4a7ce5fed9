// Process names from /proc: no helper program is started.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/files.h"
#include "platform/linux/proc_running_processes.h"

namespace qv {
namespace {

// PF_KTHREAD of the kernel's task flags.
constexpr uint64_t kKernelThreadFlag = 0x00200000;

bool is_process_id(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Kernel threads run no program; their flags say so in the ninth field of
// "stat", counted from the closing parenthesis of the name (which may hold
// blanks and parentheses itself).
bool is_kernel_thread(const std::filesystem::path& process) {
  auto stat = read_file(process / "stat");
  if (!stat) return false;
  const size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return false;
  std::string_view rest = std::string_view(*stat).substr(name_end + 1);
  // After ")": state, ppid, pgrp, session, tty_nr, tpgid, flags.
  for (int field = 0; field < 7; ++field) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    if (field == 6) break;
    const size_t end = rest.find(' ');
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end);
  }
  uint64_t flags = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') break;
    flags = flags * 10 + static_cast<uint64_t>(c - '0');
  }
  return (flags & kKernelThreadFlag) != 0;
}

// The file name of the process's executable; none when the link cannot be read
// (another user's process, a zombie).
std::optional<std::string> executable_name(const std::filesystem::path& process) {
  std::string target(4096, '\0');
  const auto link = process / "exe";
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  // A program replaced or removed while it runs keeps running under its old name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(target).ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  const size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

// The kernel's short name of the process (at most 15 bytes).
std::optional<std::string> command_name(const std::filesystem::path& process) {
  auto comm = read_file(process / "comm");
  if (!comm) return std::nullopt;
  if (comm->ends_with('\n')) comm->pop_back();
  if (comm->empty()) return std::nullopt;
  return std::move(*comm);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<std::string> ProcRunningProcesses::names() const {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(proc_root_.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_process_id(entry->d_name)) continue;
    const auto process = proc_root_ / entry->d_name;
    // A process that ended meanwhile simply gives no name.
    if (is_kernel_thread(process)) continue;
    if (auto name = executable_name(process)) {
      names.push_back(std::move(*name));
    } else if (auto comm = command_name(process)) {
      names.push_back(std::move(*comm));
    }
  }
  return names;
}

}  // namespace qv
