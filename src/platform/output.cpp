#include "platform/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/error_description.h"

namespace {

// Waits until `fd` takes more bytes or is in a state that makes the next
// write fail. Returns 0 or the error number.
int waitUntilWritable(int fd) {
  struct pollfd watched = {fd, POLLOUT, 0};
  while (poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Writes iovecs[0..count) completely, advancing through them after a short
// write. The array is modified as the write proceeds. Returns 0 or the
// error number of the write that failed.
int writeVector(int fd, struct iovec* iovecs, std::size_t count) {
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
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // A full non-blocking descriptor: wait for room rather than drop the
      // rest, and rather than clear O_NONBLOCK on a description that other
      // processes share.
      if (int error = waitUntilWritable(fd); error != 0) return error;
      continue;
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
  return 0;
}

tl::expected<void, Error> result(int error) {
  if (error == 0) return {};
  return tl::unexpected(Error("write: " + describeErrno(error)));
}

}  // namespace

tl::expected<void, Error> writeAll(int fd, const std::vector<std::string_view>& pieces) {
  PieceWriter writer(fd);
  for (std::string_view piece : pieces) writer.add(piece);
  return writer.finish();
}

tl::expected<void, Error> writeAll(int fd, std::string_view bytes) {
  struct iovec single = {const_cast<char*>(bytes.data()), bytes.size()};
  return result(writeVector(fd, &single, 1));
}

void PieceWriter::add(std::string_view piece) {
  if (piece.empty() || error_ != 0) return;
  if (count_ == batch_.size()) flush();
  batch_[count_++] = {const_cast<char*>(piece.data()), piece.size()};
  last_ = piece.back();
}

void PieceWriter::flush() {
  if (error_ == 0) error_ = writeVector(fd_, batch_.data(), count_);
  count_ = 0;
}

tl::expected<void, Error> PieceWriter::finish() {
  flush();
  return result(error_);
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
