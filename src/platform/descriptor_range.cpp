/*
 * Closes a whole descriptor range with one system call, falling back to a bounded loop.
 */
#include "platform/descriptor_range.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int descriptorLimit() {
  constexpr int kMostWorthLooking = 65536;
  struct rlimit limit {};
  // RLIM_INFINITY or a failed getrlimit gives 65536; a limit of 1024 ends the loop after
  // descriptor 1023.
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kMostWorthLooking
             ? static_cast<int>(limit.rlim_cur)
             : kMostWorthLooking;
}

void closeDescriptorsFrom(int lowest) {
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
  for (int fd = lowest, highest = descriptorLimit(); fd < highest; ++fd) close(fd);
}
