#include "platform/capture_buffer.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/memory_budget.h"
#include "platform/signal_state.h"
#include "util/secret_mask.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// One huge page: a segment aligned to it can be backed by a single page,
// which the kernel fills in one go instead of 512 small faults.
constexpr std::size_t kSegmentSize = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// The first segment is populated a step at a time, each step as large as
// what it holds already, so a short output costs little memory.
constexpr std::size_t kFirstStep = std::size_t{64} << 10;
// Below this much output no helper thread is started: the reader
// populates the few segments itself, which costs less than a thread.
constexpr std::uint64_t kFillerStart = std::uint64_t{4} << 20;
// How far ahead of the reader the helpers keep populated segments: enough
// to cover a helper that takes milliseconds for a segment of memory that
// the host has to hand back first.
constexpr std::size_t kLeadSegments = 8;
// Memory the host took back fills more slowly than a pipe delivers bytes,
// so up to three helpers populate it; warm memory needs one, so more are
// started only when the reader finds no segment ready (bench/README.md).
constexpr std::size_t kMaxHelpers = 3;
// The helpers take their segments out of mappings this large: each mmap
// holds the address-space lock for writing, which every populating helper
// waits for (bench/README.md).
constexpr std::size_t kBatchSegments = 16;
// Helpers only call mmap and madvise; a small stack keeps them from
// taking address space that the capture needs under a limit.
constexpr std::size_t kHelperStack = std::size_t{64} << 10;

// Where the bytes go when not even one segment could be had: reads still
// drain the pipe, and the last bytes of the output are kept here.
char scratch[std::size_t{64} << 10];

enum class Populated { kYes, kNo };

// How often a populate that was interrupted or found the kernel short of a
// resource is tried again before the call counts as unavailable: a sandbox
// may give that answer every time.
constexpr int kPopulateAttempts = 16;

// Makes the pages of [data, data + size) present and writable, so that
// writing there later faults nowhere.
Populated populate(char* data, std::size_t size) {
  static std::atomic<bool> populateMissing{false};
  for (int attempt = 0; attempt < kPopulateAttempts && !populateMissing.load(std::memory_order_relaxed); ++attempt) {
    if (madvise(data, size, MADV_POPULATE_WRITE) == 0) return Populated::kYes;
    if (errno == ENOMEM) return Populated::kNo;
    if (errno == EINTR || errno == EAGAIN) continue;
    // Anything else says the call is not there: EINVAL from Linux before
    // 5.14, EPERM or ENOSYS from a sandbox that filters it.
    populateMissing.store(true, std::memory_order_relaxed);
  }
  populateMissing.store(true, std::memory_order_relaxed);
  // Without MADV_POPULATE_WRITE the pages are touched instead. That works
  // as well while memory lasts, but where there is none left it brings in
  // the OOM killer rather than returning an error.
  for (std::size_t at = 0; at < size; at += kSmallPage) *static_cast<volatile char*>(data + at) = 0;
  return Populated::kYes;
}

// Maps `count` segments of address space at a huge-page boundary, or
// nullptr when there is not that much left. They go anywhere rather than
// nowhere when there is no room to align them.
char* mapSegments(std::size_t count) {
  constexpr int kProtection = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  std::size_t size = count * kSegmentSize;
  void* plain = mmap(nullptr, size, kProtection, kFlags, -1, 0);
  if (plain == MAP_FAILED) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(plain) % kSegmentSize == 0) return static_cast<char*>(plain);
  // One segment more holds an aligned run; the rest is given back.
  void* wide = mmap(nullptr, size + kSegmentSize, kProtection, kFlags, -1, 0);
  if (wide == MAP_FAILED) return static_cast<char*>(plain);
  munmap(plain, size);
  char* start = static_cast<char*>(wide);
  std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kSegmentSize;
  std::size_t before = misalignment == 0 ? 0 : kSegmentSize - misalignment;
  char* aligned = start + before;
  if (before > 0) munmap(start, before);
  if (kSegmentSize > before) munmap(aligned + size, kSegmentSize - before);
  return aligned;
}

// A mapped segment with its first `populated` bytes present, or nullptr.
char* prepareSegment(std::size_t populated, bool hugePages) {
  char* data = mapSegments(1);
  if (data == nullptr) return nullptr;
  // Both are hints. Huge pages make a large output cheap to fill; the
  // first segment keeps small pages, or a short output would cost a whole
  // huge page where the system hands them out unasked.
  madvise(data, kSegmentSize, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  if (populate(data, populated) == Populated::kNo) {
    munmap(data, kSegmentSize);
    return nullptr;
  }
  return data;
}

}  // namespace

// Helper threads that map and populate segments ahead of the reader and
// hand them over ready. They touch nothing but their own state, so the
// CaptureBuffer that owns them may move.
class SegmentFiller {
 public:
  // A started filler that populates at most `allowance` segments, or
  // nullptr when no thread or memory for it was had.
  static SegmentFiller* start(std::size_t allowance) {
    auto* filler = new (std::nothrow) SegmentFiller;
    if (filler == nullptr) return nullptr;
    filler->allowance_ = allowance;
    bool started;
    {
      std::lock_guard lock(filler->mutex_);
      started = filler->addHelper();
    }
    if (!started) {
      delete filler;
      return nullptr;
    }
    return filler;
  }

  ~SegmentFiller() {
    stop();
    for (std::size_t i = 0; i < readyCount_; ++i) munmap(ready_[i], kSegmentSize);
    if (next_ != end_) munmap(next_, static_cast<std::size_t>(end_ - next_));
  }

  // A populated segment: one the helpers prepared, else one the caller
  // populates itself. nullptr when there is no more memory.
  char* take() {
    char* segment;
    {
      std::lock_guard lock(mutex_);
      if (readyCount_ > 0) {
        segment = ready_[--readyCount_];
        wake_.notify_one();
        return segment;
      }
      // The helpers fall behind: the memory is slow to fill. Once they had
      // a first round to fill up, one more helps.
      if (!stopping_ && !exhausted_ && produced_ >= kLeadSegments) addHelper();
      segment = carve();
    }
    if (segment == nullptr) return nullptr;
    if (populate(segment, kSegmentSize) == Populated::kNo) {
      munmap(segment, kSegmentSize);
      return nullptr;
    }
    return segment;
  }

  // Ends the helpers; segments they finished stay to be taken.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && helperCount_ == 0) return;
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::size_t i = 0; i < helperCount_; ++i) pthread_join(helpers_[i], nullptr);
    helperCount_ = 0;
  }

 private:
  SegmentFiller() = default;

  // With mutex_ held.
  bool addHelper() {
    if (helperCount_ == kMaxHelpers) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kHelperStack);
    int error = 0;
    {
      // Signals stay with the thread that waits for the tool.
      AllSignalsBlocked blocked;
      error = pthread_create(&helpers_[helperCount_], &attributes, &SegmentFiller::run, this);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) return false;
    ++helperCount_;
    return true;
  }

  static void* run(void* self) {
    static_cast<SegmentFiller*>(self)->fill();
    return nullptr;
  }

  // With mutex_ held: the address of a segment not yet populated, out of
  // the present batch or a new one; nullptr when no address space is left.
  char* carve() {
    if (allowance_ == 0) return nullptr;
    if (next_ == end_) {
      for (std::size_t count = kBatchSegments; count > 0 && next_ == end_; count /= 2) {
        if (char* batch = mapSegments(count)) {
          // For the whole batch at once: advice on a part of a mapping
          // splits it, which takes the address-space lock again.
          madvise(batch, count * kSegmentSize, MADV_HUGEPAGE);
          next_ = batch;
          end_ = batch + count * kSegmentSize;
        }
      }
      if (next_ == end_) return nullptr;
    }
    char* segment = next_;
    next_ += kSegmentSize;
    --allowance_;
    return segment;
  }

  void fill() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (exhausted_ || readyCount_ + inFlight_ >= kLeadSegments) {
        wake_.wait(lock);
        continue;
      }
      char* segment = carve();
      if (segment == nullptr) {
        // The reader finds out by itself and keeps what it has.
        exhausted_ = true;
        continue;
      }
      ++inFlight_;
      lock.unlock();
      bool populated = populate(segment, kSegmentSize) == Populated::kYes;
      if (!populated) munmap(segment, kSegmentSize);
      lock.lock();
      --inFlight_;
      if (!populated) {
        exhausted_ = true;
        continue;
      }
      ready_[readyCount_++] = segment;
      ++produced_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  char* ready_[kLeadSegments] = {};
  std::size_t readyCount_ = 0;
  std::size_t inFlight_ = 0;
  std::size_t produced_ = 0;
  std::size_t allowance_ = 0;  // segments that may still be populated
  bool stopping_ = false;
  bool exhausted_ = false;
  char* next_ = nullptr;  // the present batch: [next_, end_) not handed out yet
  char* end_ = nullptr;
  pthread_t helpers_[kMaxHelpers] = {};
  std::size_t helperCount_ = 0;
};

CaptureBuffer::CaptureBuffer() : CaptureBuffer(processMemoryBudget()) {}

CaptureBuffer::CaptureBuffer(std::uint64_t budget) : budget_(budget) {}

CaptureBuffer::~CaptureBuffer() { release(); }

CaptureBuffer::CaptureBuffer(CaptureBuffer&& other) noexcept { *this = std::move(other); }

CaptureBuffer& CaptureBuffer::operator=(CaptureBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  segments_ = std::exchange(other.segments_, nullptr);
  segmentCount_ = std::exchange(other.segmentCount_, 0);
  segmentCapacity_ = std::exchange(other.segmentCapacity_, 0);
  filler_ = std::exchange(other.filler_, nullptr);
  reserve_ = std::exchange(other.reserve_, nullptr);
  received_ = std::exchange(other.received_, 0);
  leftOut_ = std::exchange(other.leftOut_, 0);
  budget_ = std::exchange(other.budget_, UINT64_MAX);
  populated_ = std::exchange(other.populated_, 0);
  ring_ = std::exchange(other.ring_, false);
  headCount_ = std::exchange(other.headCount_, 0);
  ringStorage_ = std::exchange(other.ringStorage_, {});
  ringFirstSegment_ = std::exchange(other.ringFirstSegment_, 0);
  ringRegionCount_ = std::exchange(other.ringRegionCount_, 0);
  ringRegion_ = std::exchange(other.ringRegion_, 0);
  ringOffset_ = std::exchange(other.ringOffset_, 0);
  ringCapacity_ = std::exchange(other.ringCapacity_, 0);
  ringFilled_ = std::exchange(other.ringFilled_, 0);
  finished_ = std::exchange(other.finished_, false);
  batching_ = other.batching_;
  return *this;
}

void CaptureBuffer::release() {
  finish();
  for (std::size_t i = 0; i < segmentCount_; ++i) munmap(segments_[i].data, kSegmentSize);
  std::free(segments_);
  segments_ = nullptr;
  segmentCount_ = segmentCapacity_ = 0;
}

void CaptureBuffer::finish() {
  if (filler_ != nullptr) {
    delete filler_;
    filler_ = nullptr;
  }
  if (reserve_ != nullptr) {
    munmap(reserve_, kSegmentSize);
    reserve_ = nullptr;
  }
  finished_ = true;
}

std::span<char> CaptureBuffer::writable() {
  if (!ring_) {
    if (segmentCount_ == 0 || segments_[segmentCount_ - 1].used == segments_[segmentCount_ - 1].prepared) {
      if (!grow()) enterRing();
    }
    if (!ring_) {
      Segment& current = segments_[segmentCount_ - 1];
      return {current.data + current.used, current.prepared - current.used};
    }
  }
  Region region = ringRegion(ringRegion_);
  return {region.data + ringOffset_, region.size - ringOffset_};
}

void CaptureBuffer::commit(std::size_t count) {
  received_ += count;
  if (!ring_) {
    segments_[segmentCount_ - 1].used += count;
    return;
  }
  // Each byte written over the tail's oldest byte pushes that one out.
  if (ringFilled_ == ringCapacity_) {
    leftOut_ += count;
  } else {
    ringFilled_ += count;
  }
  ringOffset_ += count;
  if (ringOffset_ == ringRegion(ringRegion_).size) {
    ringOffset_ = 0;
    ringRegion_ = (ringRegion_ + 1) % ringRegionCount_;
  }
}

void CaptureBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<char> room = writable();
    std::size_t count = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), count);
    commit(count);
    bytes.remove_prefix(count);
  }
}

bool CaptureBuffer::growTable() {
  std::size_t capacity = segmentCapacity_ == 0 ? 64 : 2 * segmentCapacity_;
  void* table = std::realloc(segments_, capacity * sizeof(Segment));
  if (table == nullptr) return false;
  segments_ = static_cast<Segment*>(table);
  segmentCapacity_ = capacity;
  return true;
}

bool CaptureBuffer::grow() {
  if (segmentCount_ == 1 && segments_[0].prepared < kSegmentSize) {
    Segment& first = segments_[0];
    std::size_t step = std::min(first.prepared, kSegmentSize - first.prepared);
    if (!withinBudget(step) || populate(first.data + first.prepared, step) == Populated::kNo) return false;
    first.prepared += step;
    populated_ += step;
    return true;
  }
  bool first = segmentCount_ == 0;
  std::size_t populated = first ? kFirstStep : kSegmentSize;
  if (!withinBudget(populated)) return false;
  if (segmentCount_ == segmentCapacity_ && !growTable()) return false;
  if (filler_ == nullptr && !finished_ && received_ >= kFillerStart) {
    filler_ = SegmentFiller::start(static_cast<std::size_t>((budget_ - populated_) / kSegmentSize));
  }
  char* data = filler_ != nullptr ? filler_->take() : prepareSegment(populated, !first);
  if (data == nullptr && filler_ != nullptr) {
    // The helpers may hold the last memory there is, ready or on its way.
    filler_->stop();
    data = filler_->take();
  }
  if (data == nullptr) return false;
  if (segmentCount_ == 1 && reserve_ == nullptr && !finished_) {
    void* reserve = mmap(nullptr, kSegmentSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    reserve_ = reserve == MAP_FAILED ? nullptr : reserve;
  }
  segments_[segmentCount_++] = Segment{data, 0, populated};
  populated_ += populated;
  return true;
}

bool CaptureBuffer::withinBudget(std::size_t bytes) const { return budget_ - populated_ >= bytes; }

// No more memory: from here on the most recent bytes are written over the
// oldest ones of the tail, while the head stays as it is. The tail is the
// later half of what is held, and every byte from now on keeps the pipe
// drained, so the tool never notices.
void CaptureBuffer::enterRing() {
  if (filler_ != nullptr) {
    delete filler_;
    filler_ = nullptr;
  }
  ring_ = true;
  ringRegion_ = 0;
  ringOffset_ = 0;
  if (segmentCount_ >= 2) {
    headCount_ = segmentCount_ / 2;
    ringFirstSegment_ = headCount_;
    ringRegionCount_ = segmentCount_ - headCount_;
    ringCapacity_ = 0;
    for (std::size_t i = headCount_; i < segmentCount_; ++i) ringCapacity_ += segments_[i].used;
    ringFilled_ = ringCapacity_;
    return;
  }
  ringFirstSegment_ = SIZE_MAX;
  ringRegionCount_ = 1;
  if (segmentCount_ == 1) {
    Segment& only = segments_[0];
    std::size_t half = only.used / 2;
    headCount_ = 1;
    ringStorage_[0] = Region{only.data + half, only.used - half};
    only.used = half;
    ringCapacity_ = ringFilled_ = ringStorage_[0].size;
    return;
  }
  headCount_ = 0;
  ringStorage_[0] = Region{scratch, sizeof scratch};
  ringCapacity_ = sizeof scratch;
  ringFilled_ = 0;
}

CaptureBuffer::Region CaptureBuffer::ringRegion(std::size_t index) const {
  if (ringFirstSegment_ == SIZE_MAX) return ringStorage_[index];
  const Segment& segment = segments_[ringFirstSegment_ + index];
  return Region{segment.data, segment.used};
}

std::vector<std::string_view> CaptureBuffer::pieces() const {
  std::vector<std::string_view> pieces;
  // Segments that happen to lie one after the other make one piece.
  auto add = [&pieces](const char* data, std::size_t size) {
    if (size == 0) return;
    if (!pieces.empty() && pieces.back().data() + pieces.back().size() == data) {
      pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + size);
    } else {
      pieces.emplace_back(data, size);
    }
  };
  std::size_t kept = ring_ ? headCount_ : segmentCount_;
  for (std::size_t i = 0; i < kept; ++i) add(segments_[i].data, segments_[i].used);
  if (!ring_) return pieces;

  if (leftOut_ > 0) {
    bool lineOpen = !pieces.empty() && pieces.back().back() != '\n';
    int length = std::snprintf(gapLine_.data(), gapLine_.size(),
                               "%swendrake: %llu bytes of output left out here: out of memory\n",
                               lineOpen ? "\n" : "", static_cast<unsigned long long>(leftOut_));
    // A secret may be cut by the gap; the masking then hides its pieces.
    pieces.push_back(kTextBreaksOff);
    pieces.emplace_back(gapLine_.data(), static_cast<std::size_t>(length));
    pieces.push_back(kTextResumes);
  }
  // The oldest tail byte sits at the write position once the ring went
  // round; before that the tail runs from the ring's start up to it.
  bool full = ringFilled_ == ringCapacity_;
  if (full) {
    Region current = ringRegion(ringRegion_);
    add(current.data + ringOffset_, current.size - ringOffset_);
    for (std::size_t i = ringRegion_ + 1; i < ringRegionCount_; ++i) add(ringRegion(i).data, ringRegion(i).size);
  }
  for (std::size_t i = 0; i < ringRegion_; ++i) add(ringRegion(i).data, ringRegion(i).size);
  add(ringRegion(ringRegion_).data, ringOffset_);
  return pieces;
}
