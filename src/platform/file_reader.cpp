#include "platform/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/error_description.h"

namespace {

// Reads from `fd` to its end, or until `contents` holds more than `limit`
// bytes. Returns 0 or the error number of a failed read. The size the file
// had when it was opened is only a hint: it may grow or shrink while it is
// read.
int readAll(int fd, std::size_t sizeHint, std::size_t limit, std::string& contents) {
  contents.reserve(std::min(sizeHint, limit) + 1);
  constexpr std::size_t kChunk = 64 * 1024;
  while (contents.size() <= limit) {
    if (contents.capacity() - contents.size() < kChunk) contents.reserve(contents.capacity() * 2 + kChunk);
    std::size_t held = contents.size();
    std::size_t room = std::min(contents.capacity() - held, limit + 1 - held);
    contents.resize(held + room);
    ssize_t count = ::read(fd, contents.data() + held, room);
    contents.resize(held + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count == 0) return 0;
    if (count < 0 && errno != EINTR) return errno;
  }
  return 0;
}

tl::unexpected<Error> failure(int error) { return tl::unexpected(Error(describeErrno(error))); }

}  // namespace

tl::expected<std::optional<std::string>, Error> readRegularFile(const std::string& path, std::size_t limit) {
  // Non-blocking, so that a FIFO in place of the file cannot stall start-up.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) {
    int error = errno;
    if (error == ENOENT) return std::optional<std::string>();
    // Out of descriptors, open cannot tell whether the file is there; a
    // missing file stays as silent as when it could.
    struct stat status {};
    if ((error == EMFILE || error == ENFILE) && ::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
      return std::optional<std::string>();
    }
    return failure(error);
  }

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return failure(errno);
  // Only a regular file is read; a device, FIFO or socket could stream
  // forever. A directory is left to read(), which says "is a directory".
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return tl::unexpected(Error("not a regular file"));
  // Refused from its size at once, or once it grew past the limit while read.
  auto tooLarge = [limit] { return tl::unexpected(Error("larger than " + std::to_string(limit >> 20) + " MiB")); };
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > limit) return tooLarge();

  std::string contents;
  if (int error = readAll(file.get(), static_cast<std::size_t>(status.st_size), limit, contents)) return failure(error);
  if (contents.size() > limit) return tooLarge();
  if (int error = file.close()) return failure(error);
  return std::optional<std::string>(std::move(contents));
}
