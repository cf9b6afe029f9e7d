// A stand-in for twine or python3 in the benchmarks: writes the number of
// bytes named by WENDRAKE_BENCH_BYTES to standard output, in writes of
// WENDRAKE_BENCH_CHUNK bytes (default 1 MiB, at most 1 MiB), and exits 0. Its arguments are ignored, so it can take the place of either
// tool. It starts fast (static, nothing to set up but one buffer), so that
// the figures measure the capture rather than the stand-in.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
char chunk[kChunk];

}  // namespace

int main() {
  const char* text = std::getenv("WENDRAKE_BENCH_BYTES");
  if (text == nullptr) {
    std::fputs("output_writer: WENDRAKE_BENCH_BYTES is not set\n", stderr);
    return 2;
  }
  unsigned long long left = std::strtoull(text, nullptr, 10);
  std::size_t writeSize = kChunk;
  if (const char* chunkText = std::getenv("WENDRAKE_BENCH_CHUNK")) {
    unsigned long long size = std::strtoull(chunkText, nullptr, 10);
    if (size == 0 || size > kChunk) {
      std::fputs("output_writer: WENDRAKE_BENCH_CHUNK must be 1 to 1048576\n", stderr);
      return 2;
    }
    writeSize = static_cast<std::size_t>(size);
  }
  // Lines of printable bytes, like a chatty build log; filled by doubling.
  static const char kLine[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:\n";
  std::size_t filled = sizeof kLine - 1;
  std::memcpy(chunk, kLine, filled);
  for (; filled < kChunk; filled *= 2) std::memcpy(chunk + filled, chunk, filled < kChunk - filled ? filled : kChunk - filled);
  while (left > 0) {
    std::size_t size = left < writeSize ? static_cast<std::size_t>(left) : writeSize;
    ssize_t written = write(STDOUT_FILENO, chunk, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      std::perror("output_writer: write");
      return 1;
    }
    left -= static_cast<unsigned long long>(written);
  }
  return 0;
}
