#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/cancellation.h"
#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/error_description.h"
#include "platform/exit_status.h"
#include "platform/reaper.h"
#include "platform/tool_group.h"

namespace {

// A tool may leave behind a process of its own (a daemon, a stray
// background job) that still holds the output pipe. Reading until that
// process closes it could hang the step forever, so once the tool itself
// has exited its output is read for at most this long; every byte read by
// then is kept, and whatever comes later is lost.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

// Without a pidfd the tool's exit is noticed by polling this often.
constexpr int kExitPollMilliseconds = 20;

// A full pipe stalls the tool until it is read; a large one lets it run on.
constexpr int kPipeCapacity = 1 << 20;

// The largest read; each goes straight into the capture buffer.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// A tool that writes in small pieces (a build log, line by line) would
// wake the loop for every write: 3.3 million reads for 256 MiB of 80-byte
// lines. After a read that brings less than kTinyRead, the loop waits a
// little, for the tool's exit only, and lets the pipe fill before it reads
// again. The pause adapts, within its bounds, so that the read after it
// brings kFewestBatched to kMostBatched bytes (less with a smaller pipe, so
// that the pipe never fills and stalls the tool). Nobody sees the output
// before the tool ends, so the delay costs nothing; a read that brings more
// is followed by the next one at once.
constexpr std::size_t kTinyRead = 4096;
constexpr std::chrono::microseconds kShortestPause{20};
constexpr std::chrono::microseconds kLongestPause{2000};
constexpr std::size_t kFewestBatched = 64 * 1024;
constexpr std::size_t kMostBatched = 256 * 1024;

// After a cancellation, how often to look for processes the tool left
// behind when no child's end wakes the loop.
constexpr int kLeftoverPollMilliseconds = 10;

// Every signal, including the ones glibc reserves for itself (32 and 33,
// below SIGRTMIN), which sigfillset leaves out. posix_spawn sets those to
// SIG_IGN in the child unless they are in the set of signals to reset, and
// an ignored signal stays ignored across exec, so the tool would inherit
// them ignored. Resetting them is safe: the child blocks all signals until
// it execs.
sigset_t everySignal() {
  sigset_t set;
  sigfillset(&set);
#if defined(__GLIBC__) && defined(__SIGRTMIN)
  constexpr std::size_t kBitsPerWord = 8 * sizeof(set.__val[0]);
  for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
    auto bit = static_cast<std::size_t>(signal - 1);
    set.__val[bit / kBitsPerWord] |= 1UL << (bit % kBitsPerWord);
  }
#endif
  return set;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    actionsError_ = posix_spawn_file_actions_init(&actions_);
    attributesError_ = posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    if (actionsError_ == 0) posix_spawn_file_actions_destroy(&actions_);
    if (attributesError_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the error number of the first call that failed. The tool
  // starts in process group `group`, or leads a new one when it is 0.
  int prepare(int readEnd, int writeEnd, pid_t group) {
    if (actionsError_ != 0) return actionsError_;
    if (attributesError_ != 0) return attributesError_;
    int error = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDERR_FILENO);
    if (error == 0) error = posix_spawn_file_actions_addclose(&actions_, writeEnd);
    if (error == 0) error = posix_spawn_file_actions_addclose(&actions_, readEnd);
    // Descriptors the program inherited without close-on-exec stay ours.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    // The program ignores SIGPIPE for itself; the tool must not inherit
    // that, nor any signal mask.
    sigset_t all = everySignal();
    sigset_t none;
    sigemptyset(&none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes_, group);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    return error;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  int actionsError_ = 0;
  int attributesError_ = 0;
};

// Moves a pipe end off descriptors 0..2, where the child's file actions
// would clobber it. Only happens when the program started with one of them
// closed and nobody reopened it.
int moveAboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fd;
  close(fd);
  return moved;
}

// The inherited environment with `overrides` set on top. The pointers
// refer to `environ` and to `storage`, which must outlive the result.
std::vector<char*> childEnvironment(const EnvironmentOverrides& overrides,
                                    std::vector<std::string>& storage) {
  std::span<char* const> inherited = environmentEntries();
  std::vector<char*> entries(inherited.begin(), inherited.end());
  storage.reserve(overrides.size());
  for (const auto& [name, value] : overrides) {
    storage.push_back(name + "=" + value);
    char* assignment = storage.back().data();
    bool placed = false;
    for (auto it = entries.begin(); it != entries.end();) {
      std::string_view existing(*it);
      bool sameName = existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
                      existing[name.size()] == '=';
      if (!sameName) {
        ++it;
      } else if (!placed) {
        // Replaced where it stood; later duplicates go, so the tool sees
        // exactly one value.
        *it++ = assignment;
        placed = true;
      } else {
        it = entries.erase(it);
      }
    }
    if (!placed) entries.push_back(assignment);
  }
  entries.push_back(nullptr);
  return entries;
}

std::vector<char*> argumentPointers(const std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the
// system call is made directly. Returns -1 where the kernel lacks it.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// One tool run: drains the pipe into the buffer while the tool runs, waits
// for its end, passes cancel signals on to its group, and reaps every child
// that ends meanwhile.
//
// It ends when the pipe has reached end of file (or kDrainAfterExit has
// passed since the tool's exit, for a leftover process that holds the
// pipe) and the tool has been reaped; after a cancellation, also when no
// process the tool left behind is alive any more (or the same grace has
// passed).
class CaptureLoop {
 public:
  struct Result {
    int readFailure = 0;  // the error number that stopped the reading
    int waitFailure = 0;  // the error number that stopped the waiting
  };

  CaptureLoop(Descriptor readEnd, pid_t tool, const ToolGroup& group, const ToolRunSignals& signals,
              CaptureBuffer& output)
      : readEnd_(std::move(readEnd)),
        tool_(tool),
        pidfd_(openPidfd(tool)),
        group_(group),
        signals_(signals),
        output_(output),
        children_(tool, group.watchdog()) {
    int capacity = fcntl(readEnd_.get(), F_GETPIPE_SZ);
    auto bytes = static_cast<std::size_t>(capacity > 0 ? capacity : 65536);
    fewestBatched_ = std::min(kFewestBatched, bytes / 4);
    mostBatched_ = std::min(kMostBatched, bytes / 2);
  }

  Result run() {
    while (true) {
      if (int error = takeNews(); error != 0) return {readFailure_, error};
      if (readEnd_.valid() && readStep() == Step::kAgain) continue;
      if (finished()) return {readFailure_, 0};
      if (int error = waitForEvent(); error != 0) return {error, 0};
    }
  }

  // For a cancel signal that came after the loop had ended: ends what the
  // tool left behind all the same.
  void endLeftoversLate() {
    while (!leftoversGone_ && Clock::now() < deadline_) {
      endLeftovers();
      if (leftoversGone_) return;
      struct pollfd wake = {signals_.wakeDescriptor(), POLLIN, 0};
      poll(&wake, wake.fd >= 0 ? 1 : 0, kLeftoverPollMilliseconds);
      signals_.clearWakeups();
    }
  }

  const Children& children() const { return children_; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Step { kAgain, kDrained };

  // Acts on what the last wait brought: a child's end, a cancel signal.
  int takeNews() {
    bool polling = !children_.toolEnded() && (!pidfd_.valid() || exitSeen_);
    if (wakePending_ || exitNews_ || polling) {
      if (wakePending_) signals_.clearWakeups();
      wakePending_ = false;
      exitNews_ = false;
      if (int error = children_.reapEnded(); error != 0) return error;
      // A pidfd event that was no exit: from now on the exit is polled for.
      if (exitSeen_ && !children_.toolEnded()) pidfd_.reset();
      passOnSignals();
      if (!exited_ && (children_.toolEnded() || exitSeen_)) {
        exited_ = true;
        deadline_ = Clock::now() + kDrainAfterExit;
      }
      if (exited_ && signals_.count() > 0) endLeftovers();
    } else if (exited_ && signals_.count() > 0 && !leftoversGone_ && Clock::now() >= nextLeftoverLook_) {
      endLeftovers();
    }
    return 0;
  }

  // The first cancel signal goes to the tool's group as it came; a second
  // one is SIGKILL. Only while the group's number cannot have been reused.
  void passOnSignals() {
    int count = signals_.count();
    if (count == 0 || !groupNamed()) return;
    if (passedOn_ == 0) {
      group_.signal(signals_.signal(), tool_, children_.toolEnded());
      passedOn_ = 1;
    }
    if (count >= 2 && passedOn_ < 2) {
      group_.signal(SIGKILL, tool_, children_.toolEnded());
      passedOn_ = 2;
    }
  }

  // A group's number stays taken while one of its members is not reaped;
  // the watchdog and the tool are the members this process knows of.
  bool groupNamed() const {
    return !children_.toolEnded() || (group_.watchdog() > 0 && !children_.watchdogEnded());
  }

  // After a cancelled tool has ended: everything it left behind, in its
  // group or handed over as an orphan (also one that ignores the signal,
  // or left the group), ends with SIGKILL. Orphans of those come next.
  void endLeftovers() {
    if (!groupKilled_ && groupNamed()) group_.signal(SIGKILL, tool_, children_.toolEnded());
    groupKilled_ = true;
    children_.reapEnded();
    leftoversGone_ = children_.killOthers() == 0;
    nextLeftoverLook_ = Clock::now() + std::chrono::milliseconds(kLeftoverPollMilliseconds);
  }

  bool finished() const {
    if (readEnd_.valid() || !children_.toolEnded()) return false;
    bool cleaning = signals_.count() > 0 && !leftoversGone_;
    return !cleaning || Clock::now() >= deadline_;
  }

  // Reads once. A read that brings bytes is followed by another at once,
  // a tiny one after a pause; one that finds the pipe empty by a wait.
  Step readStep() {
    if (exited_ && Clock::now() >= deadline_) {
      closePipe();
      return Step::kAgain;
    }
    // Always room, in memory that is already there: no read waits for a
    // page to be made, and none fails for the lack of one.
    std::span<char> room = output_.writable();
    std::span<char> space = room.first(std::min(room.size(), kReadSize));
    ssize_t count = read(readEnd_.get(), space.data(), space.size());
    if (count > 0) {
      output_.commit(static_cast<std::size_t>(count));
      auto size = static_cast<std::size_t>(count);
      if (afterPause_) adaptPause(size);
      afterPause_ = false;
      if (size < kTinyRead && size < space.size() && !exited_) {
        pauseForMore();
        afterPause_ = true;
      }
      return Step::kAgain;
    }
    if (count == 0) {
      closePipe();
      return Step::kAgain;
    }
    if (errno == EINTR) return Step::kAgain;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (afterPause_) adaptPause(0);
      afterPause_ = false;
      return Step::kDrained;
    }
    return failRead(errno);
  }

  Step failRead(int error) {
    readFailure_ = error;
    closePipe();
    return Step::kAgain;
  }

  // Closing makes a tool still writing get EPIPE instead of blocking.
  void closePipe() {
    readEnd_.reset();
    output_.finish();
  }

  // Waits for the tool's exit or a signal, but no longer than the pause.
  void pauseForMore() {
    struct pollfd watched[2];
    nfds_t count = 0;
    if (pidfd_.valid() && !exitSeen_) watched[count++] = {pidfd_.get(), POLLIN, 0};
    if (signals_.wakeDescriptor() >= 0) watched[count++] = {signals_.wakeDescriptor(), POLLIN, 0};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause_);
    struct timespec timeout = {static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(pause_ - seconds).count())};
    if (ppoll(watched, count, &timeout, nullptr) > 0) noteEvents(watched, count);
  }

  void adaptPause(std::size_t batched) {
    if (batched < fewestBatched_) {
      pause_ = std::min(pause_ * 2, kLongestPause);
    } else if (batched > mostBatched_) {
      pause_ = std::max(pause_ / 2, kShortestPause);
    }
  }

  int waitForEvent() {
    struct pollfd watched[3];
    nfds_t count = 0;
    if (readEnd_.valid()) watched[count++] = {readEnd_.get(), POLLIN, 0};
    if (pidfd_.valid() && !exitSeen_) watched[count++] = {pidfd_.get(), POLLIN, 0};
    if (signals_.wakeDescriptor() >= 0) watched[count++] = {signals_.wakeDescriptor(), POLLIN, 0};
    int timeout = -1;
    auto atMost = [&timeout](int milliseconds) {
      timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
    };
    if (exited_ && readEnd_.valid()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      atMost(static_cast<int>(std::max<long>(left.count(), 0)));
    }
    if (!children_.toolEnded() && (!pidfd_.valid() || exitSeen_)) atMost(kExitPollMilliseconds);
    if (exited_ && signals_.count() > 0 && !leftoversGone_) atMost(kLeftoverPollMilliseconds);
    int ready = poll(watched, count, timeout);
    if (ready < 0 && errno != EINTR) return errno;
    if (ready > 0) noteEvents(watched, count);
    return 0;
  }

  void noteEvents(const struct pollfd* watched, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      // Readable once the tool has exited; any other event also ends the wait.
      if (watched[i].fd == pidfd_.get()) exitSeen_ = exitNews_ = true;
      if (watched[i].fd == signals_.wakeDescriptor()) wakePending_ = true;
    }
  }

  Descriptor readEnd_;
  pid_t tool_;
  Descriptor pidfd_;
  const ToolGroup& group_;
  const ToolRunSignals& signals_;
  CaptureBuffer& output_;
  Children children_;

  bool exitSeen_ = false;     // the pidfd reported an event
  bool exitNews_ = false;     // ... and the loop has not acted on it yet
  bool wakePending_ = false;  // a signal came
  bool exited_ = false;       // the tool has exited; the grace runs
  Clock::time_point deadline_ = Clock::time_point::max();
  int readFailure_ = 0;

  int passedOn_ = 0;  // cancel signals passed on: 0, 1, or 2 (SIGKILL)
  bool groupKilled_ = false;
  bool leftoversGone_ = false;
  Clock::time_point nextLeftoverLook_{};

  bool afterPause_ = false;
  std::chrono::microseconds pause_ = kShortestPause;
  std::size_t fewestBatched_;
  std::size_t mostBatched_;
};

}  // namespace

tl::expected<CapturedRun, Error> runCaptured(const std::string& path,
                                             const std::vector<std::string>& arguments,
                                             const EnvironmentOverrides& overrides) {
  watchChildEnds();
  auto startFailure = [&path](int error) {
    return tl::unexpected(Error("fork/exec " + path + ": " + describeErrno(error)));
  };

  // First, while no descriptor of this run is open for the watchdog to hold.
  ToolGroup group = ToolGroup::create();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return startFailure(errno);
  Descriptor readEnd(moveAboveStandard(ends[0]));
  Descriptor writeEnd(moveAboveStandard(ends[1]));
  // Failing leaves the default size, which only costs more wake-ups.
  fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeCapacity);

  SpawnSetup setup;
  if (int error = setup.prepare(readEnd.get(), writeEnd.get(), group.spawnGroup()); error != 0) {
    return startFailure(error);
  }

  std::vector<std::string> environmentStorage;
  std::vector<char*> environment = childEnvironment(overrides, environmentStorage);
  std::vector<char*> argv = argumentPointers(arguments);

  // From here on a cancel signal is recorded and passed on to the tool.
  ToolRunSignals signals;
  pid_t pid = 0;
  // posix_spawn rather than posix_spawnp: the path is already resolved.
  int spawnError =
      posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(), environment.data());
  // Only the child may hold the write end, so end of file comes when it is done.
  writeEnd.reset();
  if (spawnError != 0) return startFailure(spawnError);

  // Nonblocking on our side only: the write end is a separate open file.
  int flags = fcntl(readEnd.get(), F_GETFL);
  if (flags >= 0) fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);

  CapturedRun run;
  CaptureLoop loop(std::move(readEnd), pid, group, signals, run.output);
  CaptureLoop::Result result = loop.run();
  int cancelledBy = signals.finish();
  if (cancelledBy != 0) loop.endLeftoversLate();
  group.dismiss(loop.children().watchdogEnded());

  if (result.waitFailure != 0) return tl::unexpected(Error("wait: " + describeErrno(result.waitFailure)));
  int waitStatus = loop.children().toolWaitStatus();
  if (!loop.children().toolEnded()) {
    // Only when waiting for events failed: the tool is waited for plainly.
    if (int error = waitForChild(pid, waitStatus); error != 0) {
      return tl::unexpected(Error("wait: " + describeErrno(error)));
    }
  }
  if (result.readFailure != 0) {
    return tl::unexpected(Error("reading output: " + describeErrno(result.readFailure)));
  }
  run.status = ExitStatus::fromWaitStatus(waitStatus);
  if (cancelledBy != 0 && run.status.success()) run.status = ExitStatus::cancelled(cancelledBy);
  return run;
}
