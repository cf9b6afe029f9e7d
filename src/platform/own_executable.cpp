/*
 * Asks the kernel for the running program's path and cuts off the file name.
 */
#include "platform/own_executable.h"

#include <limits.h>
#include <unistd.h>

std::optional<std::string> ownExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink truncates silently, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(length));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // For "/tool" the slash is at 0 and stays, giving "/" rather than an empty string.
  return path.substr(0, slash == 0 ? 1 : slash);
}
