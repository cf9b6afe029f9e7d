#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

// The batching of tiny reads, part of the capture buffer's speed. A tool
// that writes in small pieces (a build log, line by line) would wake the
// reader for every write: millions of reads for a few hundred MiB of
// 80-byte lines. After a read that brings less than kTinyRead, the reader
// lets the pipe fill for a pause before it reads again. The pause adapts,
// within its bounds, so that the read after it brings kFewestBatched to
// kMostBatched bytes (less with a smaller pipe, so that the pipe never
// fills and stalls the tool). Nobody sees the output before the tool ends,
// so the delay costs nothing; a read that brings more is followed by the
// next one at once.
class ReadBatching {
 public:
  using Pause = std::chrono::microseconds;

  // Batches stay within a quarter to a half of a pipe of `bytes`.
  void fitTo(std::size_t bytes) {
    fewestBatched_ = std::min(kFewestBatched, bytes / 4);
    mostBatched_ = std::min(kMostBatched, bytes / 2);
  }

  // After a read that brought `count` bytes of the `asked`: the pause
  // before the next read, zero for none.
  Pause afterRead(std::size_t count, std::size_t asked) {
    if (afterPause_) adapt(count);
    afterPause_ = count < kTinyRead && count < asked;
    return afterPause_ ? pause_ : Pause::zero();
  }

  // After a read that found the pipe empty.
  void afterEmptyRead() {
    if (afterPause_) adapt(0);
    afterPause_ = false;
  }

 private:
  static constexpr std::size_t kTinyRead = 4096;
  static constexpr Pause kShortestPause{20};
  static constexpr Pause kLongestPause{2000};
  static constexpr std::size_t kFewestBatched = 64 * 1024;
  static constexpr std::size_t kMostBatched = 256 * 1024;

  void adapt(std::size_t batched) {
    if (batched < fewestBatched_) {
      pause_ = std::min(pause_ * 2, kLongestPause);
    } else if (batched > mostBatched_) {
      pause_ = std::max(pause_ / 2, kShortestPause);
    }
  }

  bool afterPause_ = false;
  Pause pause_ = kShortestPause;
  std::size_t fewestBatched_ = kFewestBatched / 4;
  std::size_t mostBatched_ = kMostBatched / 2;
};
