#include "platform/capture_buffer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "support/sanitizer.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Bytes that differ from one position to the next, so a lost or moved
// stretch shows. Byte i of an output is patternByte(i).
char patternByte(std::size_t i) { return static_cast<char>(i * 7 % 251); }

std::string pattern(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = patternByte(i + offset);
  return bytes;
}

std::string joined(const CaptureBuffer& buffer) {
  std::string text;
  for (std::string_view piece : buffer.pieces()) text.append(piece);
  return text;
}

std::size_t threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  std::size_t count = 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

TEST(CaptureBuffer, StartsEmpty) {
  CaptureBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.received(), 0u);
  EXPECT_EQ(buffer.leftOut(), 0u);
  EXPECT_TRUE(buffer.pieces().empty());
}

TEST(CaptureBuffer, KeepsEveryAppendedByteInOrderAcrossGrowth) {
  // Pieces of odd sizes that pass the first steps, the segment size and
  // the start of the helpers many times.
  const std::size_t sizes[] = {1, 0, 4095, kMiB, 3, kMiB + 17, 5 * kMiB, 1, 40 * kMiB + 11};
  CaptureBuffer buffer;
  std::string expected;
  for (std::size_t size : sizes) {
    std::string piece = pattern(size, expected.size());
    buffer.append(piece);
    expected += piece;
    ASSERT_EQ(buffer.received(), expected.size());
  }
  buffer.finish();
  EXPECT_EQ(buffer.leftOut(), 0u);
  EXPECT_TRUE(joined(buffer) == expected);
}

TEST(CaptureBuffer, WritableIsNeverEmptyAndCommitCountsWhatWasWritten) {
  // Partial commits, as short reads give them.
  CaptureBuffer buffer;
  std::string expected;
  for (std::size_t round = 0; expected.size() < 12 * kMiB; ++round) {
    std::span<char> room = buffer.writable();
    ASSERT_FALSE(room.empty());
    std::size_t count = round % 3 == 0 ? room.size() : std::min<std::size_t>(room.size(), 1 + round * 997 % 70000);
    std::string piece = pattern(count, expected.size());
    std::memcpy(room.data(), piece.data(), count);
    buffer.commit(count);
    expected += piece;
  }
  EXPECT_EQ(buffer.received(), expected.size());
  EXPECT_TRUE(joined(buffer) == expected);
}

TEST(CaptureBuffer, BytesHeldNeverMoveWhileTheBufferGrows) {
  CaptureBuffer buffer;
  buffer.append("abc");
  const char* first = buffer.pieces().front().data();
  buffer.append(pattern(30 * kMiB));
  EXPECT_EQ(buffer.pieces().front().data(), first);
  EXPECT_EQ(buffer.pieces().front().substr(0, 3), "abc");
}

TEST(CaptureBuffer, AShortOutputGetsASmallStepOfMemoryAndNoHelperThread) {
  std::size_t before = threadCount();
  CaptureBuffer buffer;
  EXPECT_LE(buffer.writable().size(), 64u << 10);
  buffer.append(std::string(1000, 'x'));
  buffer.append(pattern(3 * kMiB));
  EXPECT_EQ(threadCount(), before);
}

TEST(CaptureBuffer, HelperThreadsRunOnlyWhileALargeOutputIsCaptured) {
  std::size_t before = threadCount();
  CaptureBuffer buffer;
  buffer.append(pattern(32 * kMiB));
  EXPECT_GT(threadCount(), before);
  buffer.finish();
  EXPECT_EQ(threadCount(), before);
  // Still usable after finish(), without helpers.
  buffer.append(pattern(8 * kMiB, 32 * kMiB));
  EXPECT_EQ(threadCount(), before);
  EXPECT_TRUE(joined(buffer) == pattern(40 * kMiB));
}

TEST(CaptureBuffer, MovingHandsTheBytesOverAndLeavesTheSourceEmptyAndUsable) {
  CaptureBuffer source;
  source.append("moved bytes");
  source.append(pattern(20 * kMiB));
  const char* data = source.pieces().front().data();

  CaptureBuffer constructed(std::move(source));
  EXPECT_EQ(constructed.pieces().front().data(), data);  // handed over, not copied
  EXPECT_TRUE(source.empty());                           // NOLINT(bugprone-use-after-move)
  constructed.append("!");
  EXPECT_TRUE(joined(constructed) == "moved bytes" + pattern(20 * kMiB) + "!");

  CaptureBuffer assigned;
  assigned.append("old content");
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.received(), 11 + 20 * kMiB + 1);
  EXPECT_TRUE(constructed.empty());  // NOLINT(bugprone-use-after-move)

  source.append("again");
  EXPECT_EQ(joined(source), "again");
}

// Page faults this thread took while reading `total` bytes into a new
// buffer through writable(), as the program reads the pipe, the reads
// alone counted. The system call is made directly, so that no sanitizer
// looks at the memory on its way (its shadow memory faults too).
long faultsWhileReading(std::size_t total) {
  int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  if (zero < 0) return -1;
  CaptureBuffer buffer;
  long faults = 0;
  while (buffer.received() < total) {
    std::span<char> room = buffer.writable();
    struct rusage before {};
    struct rusage after {};
    getrusage(RUSAGE_THREAD, &before);
    long count = syscall(SYS_read, zero, room.data(), room.size());
    getrusage(RUSAGE_THREAD, &after);
    if (count <= 0) return -1;
    faults += (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    buffer.commit(static_cast<std::size_t>(count));
  }
  close(zero);
  return faults;
}

TEST(CaptureBuffer, AReadIntoWritableTakesNoPageFault) {
  // Past the first segments the reader populates itself and well into
  // those the helpers prepare.
  EXPECT_EQ(faultsWhileReading(48 * kMiB), 0);
}

// Makes madvise(MADV_POPULATE_WRITE) fail with `error` in this process: EINVAL
// as on a kernel older than 5.14, or what a sandbox that filters the call
// answers. Irreversible: only for a forked child.
bool refusePopulateWrite(int error) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 23 /* MADV_POPULATE_WRITE */, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  char probe[4096];
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         madvise(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(probe) / 4096 * 4096), 4096, 23) != 0 &&
         errno == error;
}

TEST(CaptureBuffer, WithoutPopulateWriteTouchesThePagesInstead) {
  // Only ENOMEM means there is no memory; every other answer, also one
  // that says "try again" each time, means the call is not to be had.
  for (int error : {EINVAL, EPERM, ENOSYS, EAGAIN}) {
    SCOPED_TRACE(strerrordesc_np(error));
    pid_t pid = fork();
    if (pid == 0) {
      alarm(30);  // a populate loop that never ends
      if (!refusePopulateWrite(error)) _exit(100);
      // Once first, for the copy-on-write faults of the fork on this stack.
      faultsWhileReading(1);
      long faults = faultsWhileReading(24 * kMiB);
      if (faults != 0) {
        std::fprintf(stderr, "%ld faults\n", faults);
        _exit(101);
      }
      CaptureBuffer buffer;
      buffer.append(pattern(24 * kMiB));
      _exit(joined(buffer) == pattern(24 * kMiB) ? 0 : 102);
    }
    int waitStatus = 0;
    ASSERT_EQ(waitpid(pid, &waitStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(waitStatus)) << waitStatus;
    EXPECT_EQ(WEXITSTATUS(waitStatus), 0) << "100: no seccomp filter, 101: faults while reading, 102: bytes wrong";
  }
}

// What a buffer kept of `total` bytes of the output generated by `byte`,
// checked against that output in place (under a memory limit there is no
// room for a copy); "" when everything is right.
std::string checkKept(const CaptureBuffer& buffer, std::size_t total, char (*byte)(std::size_t)) {
  if (buffer.received() != total) return "received " + std::to_string(buffer.received());
  if (buffer.leftOut() == 0) return "nothing left out";
  const std::string gapLine =
      "wendrake: " + std::to_string(buffer.leftOut()) + " bytes of output left out here: out of memory\n";
  std::vector<std::string_view> pieces = buffer.pieces();
  std::size_t gap = 0;
  while (gap < pieces.size() && pieces[gap] != gapLine && pieces[gap] != "\n" + gapLine) ++gap;
  if (gap == pieces.size()) return "no gap line";
  std::size_t head = 0;
  for (std::size_t p = 0; p < gap; ++p) {
    for (char c : pieces[p]) {
      if (c != byte(head)) return "head differs at " + std::to_string(head);
      ++head;
    }
  }
  // The gap line starts a line of its own.
  bool lineOpen = head > 0 && byte(head - 1) != '\n';
  if ((pieces[gap].front() == '\n') != lineOpen) return "line feed before the gap line wrong";
  std::size_t tail = 0;
  for (std::size_t p = gap + 1; p < pieces.size(); ++p) tail += pieces[p].size();
  if (head + buffer.leftOut() + tail != total) {
    return "head " + std::to_string(head) + " + tail " + std::to_string(tail) + " do not add up";
  }
  std::size_t at = total - tail;
  for (std::size_t p = gap + 1; p < pieces.size(); ++p) {
    for (char c : pieces[p]) {
      if (c != byte(at)) return "tail differs at " + std::to_string(at);
      ++at;
    }
  }
  return "";
}

char letterByte(std::size_t i) { return static_cast<char>('a' + i % 26); }
// Lines of 64 bytes: every segment boundary ends a line.
char lineByte(std::size_t i) { return i % 64 == 63 ? '\n' : static_cast<char>('A' + i % 64 % 26); }

// Runs `body` in a child process under an address-space limit of the
// child's present size plus `room`; returns what it wrote, or a failure.
std::string underAddressSpaceLimit(std::size_t room, std::string (*body)()) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t size = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) size = std::stoul(line.substr(7)) * 1024;
    }
    struct rlimit limit = {size + room, size + room};
    if (size == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    std::string result = body();
    _exit(write(report[1], result.data(), result.size()) == static_cast<ssize_t>(result.size()) ? 0 : 11);
  }
  close(report[1]);
  std::string result;
  char chunk[4096];
  for (ssize_t count; (count = read(report[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(count));
  close(report[0]);
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) {
    return "child ended with wait status " + std::to_string(waitStatus) + ": " + result;
  }
  return result;
}

// Fills a buffer with `total` bytes through writable() and commit(), as
// the reader does, and checks what it kept.
template <char (*kByte)(std::size_t)>
std::string fill(std::size_t total, std::size_t atLeastKept) {
  CaptureBuffer buffer;
  std::size_t written = 0;
  while (written < total) {
    std::span<char> room = buffer.writable();
    if (room.empty()) return "writable() came back empty";
    std::size_t count = std::min(room.size(), total - written);
    for (std::size_t i = 0; i < count; ++i) room[i] = kByte(written + i);
    buffer.commit(count);
    written += count;
  }
  buffer.finish();
  std::string problem = checkKept(buffer, total, kByte);
  if (!problem.empty()) return problem;
  std::uint64_t kept = buffer.received() - buffer.leftOut();
  return kept >= atLeastKept ? "ok" : "kept only " + std::to_string(kept);
}

// A budget (what a memory cgroup leaves the process) ends the growth as
// running out of memory does, also where the helpers prepare segments.
TEST(CaptureBuffer, HoldsNoMoreThanItsBudget) {
  struct BudgetCase {
    std::size_t budget;
    std::size_t total;
  };
  for (BudgetCase c : {BudgetCase{0, 3 * kMiB}, BudgetCase{kMiB, 5 * kMiB}, BudgetCase{20 * kMiB, 60 * kMiB},
                       BudgetCase{20 * kMiB, 18 * kMiB}}) {
    SCOPED_TRACE("a budget of " + std::to_string(c.budget) + " for " + std::to_string(c.total));
    CaptureBuffer buffer(c.budget);
    while (buffer.received() < c.total) {
      std::span<char> room = buffer.writable();
      std::size_t count = std::min<std::size_t>(room.size(), c.total - buffer.received());
      for (std::size_t i = 0; i < count; ++i) room[i] = patternByte(buffer.received() + i);
      buffer.commit(count);
    }
    buffer.finish();
    if (c.total <= c.budget) {
      EXPECT_TRUE(joined(buffer) == pattern(c.total));
      continue;
    }
    EXPECT_EQ(checkKept(buffer, c.total, patternByte), "");
    std::uint64_t kept = buffer.received() - buffer.leftOut();
    EXPECT_LE(kept, std::max<std::size_t>(c.budget, 64 << 10));  // at least the fallback's last bytes
    EXPECT_GE(kept, c.budget / 2);
  }
}

TEST(CaptureBuffer, OutOfMemoryKeepsTheHeadAndTheTailAndCountsTheGap) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  // 300 MiB into 64 MiB of address space; most of the room is kept.
  auto letters = [] { return fill<letterByte>(300 * kMiB, 48 * kMiB); };
  auto lines = [] { return fill<lineByte>(300 * kMiB, 48 * kMiB); };
  EXPECT_EQ(underAddressSpaceLimit(64 * kMiB, +letters), "ok") << "a head that ends mid-line";
  EXPECT_EQ(underAddressSpaceLimit(64 * kMiB, +lines), "ok") << "a head that ends a line";
}

TEST(CaptureBuffer, WithNoRoomForASegmentStillDrainsAndKeepsTheLastBytes) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  // Less room than one segment: everything but the last bytes is counted.
  auto noSegment = [] { return fill<patternByte>(5 * kMiB + 7, 4096); };
  EXPECT_EQ(underAddressSpaceLimit(kMiB, +noSegment), "ok");
}

// Out of memory with every last page of address space taken, as when the
// output used it all up: after finish() the buffer has given back room for
// what follows the capture (its pieces, a log entry of them).
std::string finishUnderFullAddressSpace() {
  CaptureBuffer buffer;
  while (buffer.leftOut() == 0) {
    std::span<char> room = buffer.writable();
    std::memset(room.data(), 'x', room.size());
    buffer.commit(room.size());
  }
  while (mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
  }
  buffer.finish();
  if (mmap(nullptr, kMiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
    return "no room after finish()";
  }
  return buffer.pieces().size() >= 3 ? "ok" : "no gap";
}

TEST(CaptureBuffer, FinishGivesBackRoomForTheMessageAfterMemoryRanOut) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  EXPECT_EQ(underAddressSpaceLimit(32 * kMiB, &finishUnderFullAddressSpace), "ok");
}

}  // namespace
