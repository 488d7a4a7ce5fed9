/*
 * Sets close-on-exec on the descriptors from 3 up, with one system call where the kernel offers it
 * and else in a loop.
 */
#include "platform/linux/descriptors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace qv {

void mark_above_standard_streams_close_on_exec(void*) noexcept {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time, up to the limit.
  rlimit limit{};
  // The loop needs a finite end: an unlimited or unreadable limit gives 65536, and a larger one is
  // cut to 1048576.
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                         : 1 << 16;
  for (int fd = 3; static_cast<rlim_t>(fd) < end; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace qv
