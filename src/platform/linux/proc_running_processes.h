#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/running_processes.h"

namespace qv {

// The process table the kernel mounts (at `proc_root`: another one in tests).
class ProcRunningProcesses final : public RunningProcesses {
 public:
  explicit ProcRunningProcesses(std::filesystem::path proc_root = "/proc")
      : proc_root_(std::move(proc_root)) {}
  std::vector<std::string> names() const override;

 private:
  std::filesystem::path proc_root_;
};

}  // namespace qv
