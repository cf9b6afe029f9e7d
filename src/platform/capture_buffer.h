#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/read_batching.h"

class SegmentFiller;

// Holds everything a tool writes while it runs. Never fails: when no more
// memory can be had, or its budget is spent, it keeps the first part and
// the most recent part of the output and counts what it left out.
//
// The bytes live in separate 2 MiB segments that never move, so growing
// copies nothing and needs no more than the segment it adds. The pipe is
// read straight into them, and a read only ever gets memory whose pages
// are already there: a page fault inside read() would hold the pipe's lock
// while the kernel finds and zeroes the page, and stall the tool's write
// for that long. Once the output passes a few MiB, helper threads prepare
// the segments ahead of the reader. It also paces the reader: a tool that
// writes in tiny pieces is read in batches (platform/read_batching.h), so
// the reader asks it where to read next, how much, and when. Move-only.
class CaptureBuffer {
 public:
  // Within the memory a cgroup leaves the process (processMemoryBudget()).
  CaptureBuffer();
  // Populates no more than `budget` bytes for the output.
  explicit CaptureBuffer(std::uint64_t budget);
  ~CaptureBuffer();
  CaptureBuffer(CaptureBuffer&& other) noexcept;
  CaptureBuffer& operator=(CaptureBuffer&& other) noexcept;
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // Where the next read may go: memory that is already populated (no page
  // fault inside read()), never empty. Valid until the next
  // commit()/writable()/append().
  std::span<char> writable();
  // Counts `count` bytes written at writable()'s pointer as held.
  void commit(std::size_t count);
  // For the caller's own texts and for tests.
  void append(std::string_view bytes);

  // The reader's side. Where the next read goes and how much it may bring:
  // writable(), at most 1 MiB.
  std::span<char> nextRead() {
    std::span<char> room = writable();
    return room.first(std::min(room.size(), kLargestRead));
  }
  // Commits `count` bytes read into nextRead()'s `asked` bytes, and says
  // how long to let the pipe fill before the next read: zero for at once.
  ReadBatching::Pause tookRead(std::size_t count, std::size_t asked) {
    commit(count);
    return batching_.afterRead(count, asked);
  }
  // A read found the pipe empty.
  void foundPipeEmpty() { batching_.afterEmptyRead(); }
  // The reader's pipe holds `bytes`: batches never fill it.
  void fitBatchesTo(std::size_t bytes) { batching_.fitTo(bytes); }

  // Every byte committed, kept or not.
  std::uint64_t received() const { return received_; }
  // Bytes dropped for lack of memory.
  std::uint64_t leftOut() const { return leftOut_; }
  bool empty() const { return received_ == 0; }

  // The kept output in order, as pieces pointing into the buffer, valid
  // while it lives and is neither changed nor moved. When bytes were left
  // out: the head, then the gap line, then the tail. The gap line is
  // exactly "wendrake: N bytes of output left out here: out of memory\n",
  // with one "\n" before it only when the head does not end in a line feed,
  // and between kTextBreaksOff and kTextResumes (util/secret_mask.h), so
  // that masking hides the parts of a secret that the gap cut.
  std::vector<std::string_view> pieces() const;

  // Stops any helper threads populating memory ahead and gives back the
  // memory they prepared that was not used. The loop calls it once the
  // tool's output has ended; the destructor does it too.
  void finish();

 private:
  struct Segment {
    char* data;
    std::size_t used;      // bytes held, from data
    std::size_t prepared;  // bytes populated, from data
  };
  // A stretch of the tail once memory ran out: written round and round.
  struct Region {
    char* data;
    std::size_t size;
  };

  static constexpr std::size_t kLargestRead = std::size_t{1} << 20;
  ReadBatching batching_;

  bool grow();
  bool withinBudget(std::size_t bytes) const;
  bool growTable();
  void enterRing();
  void release();

  Segment* segments_ = nullptr;  // malloc'd, so growing it cannot throw
  std::size_t segmentCount_ = 0;
  std::size_t segmentCapacity_ = 0;
  SegmentFiller* filler_ = nullptr;
  // Address space held back for the allocations that follow the capture
  // (the message pieces, the log entry), given back in finish(); under an
  // address-space limit they would find none left otherwise.
  void* reserve_ = nullptr;
  std::uint64_t received_ = 0;
  std::uint64_t leftOut_ = 0;
  std::uint64_t budget_ = UINT64_MAX;
  std::uint64_t populated_ = 0;  // bytes of the segments made present

  // After memory ran out: segments [0, headCount_) are the head, and the
  // tail is written round and round through ring_, starting over at its
  // first region. ringFilled_ counts the tail bytes held (the whole ring
  // once it went round once).
  bool ring_ = false;
  std::size_t headCount_ = 0;
  std::array<Region, 2> ringStorage_{};  // used when the ring is not whole segments
  std::size_t ringFirstSegment_ = 0;
  std::size_t ringRegionCount_ = 0;
  std::size_t ringRegion_ = 0;
  std::size_t ringOffset_ = 0;
  std::uint64_t ringCapacity_ = 0;
  std::uint64_t ringFilled_ = 0;
  Region ringRegion(std::size_t index) const;

  bool finished_ = false;

  mutable std::array<char, 96> gapLine_{};
};
