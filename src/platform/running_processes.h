#pragma once

// The programs running on the machine, as the platform names them.

#include <string>
#include <vector>

namespace qv {

class RunningProcesses {
 public:
  virtual ~RunningProcesses() = default;
  // The image name of every user process running now, one per process, in no
  // particular order; possibly empty. Names may be any bytes the system holds.
  virtual std::vector<std::string> names() const = 0;
};

}  // namespace qv
