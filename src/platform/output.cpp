#include "platform/output.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Writes iovecs[0..count) completely, advancing through them after a short
// write. The array is modified as the write proceeds.
bool writeVector(int fd, struct iovec* iovecs, std::size_t count) {
  // Empty pieces at the front would make writev return 0 forever.
  while (count > 0 && iovecs->iov_len == 0) {
    ++iovecs;
    --count;
  }
  while (count > 0) {
    int batch = count > IOV_MAX ? IOV_MAX : static_cast<int>(count);
    ssize_t written = writev(fd, iovecs, batch);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto remaining = static_cast<std::size_t>(written);
    while (count > 0 && remaining >= iovecs->iov_len) {
      remaining -= iovecs->iov_len;
      ++iovecs;
      --count;
    }
    if (count > 0) {
      iovecs->iov_base = static_cast<char*>(iovecs->iov_base) + remaining;
      iovecs->iov_len -= remaining;
    }
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<struct iovec> iovecs;
  iovecs.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    iovecs.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  return writeVector(fd, iovecs.data(), iovecs.size());
}

bool writeAll(int fd, std::string_view bytes) {
  struct iovec single = {const_cast<char*>(bytes.data()), bytes.size()};
  return writeVector(fd, &single, 1);
}

void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd) continue;
    // Only when a lower descriptor was taken meanwhile; kept for safety.
    dup2(opened, fd);
    close(opened);
  }
}
