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

#include "platform/signal_state.h"
#include "platform/descriptor.h"
#include "platform/descriptor_range.h"
#include "platform/environment.h"
#include "platform/error_description.h"
#include "platform/exit_status.h"
#include "platform/supervisor.h"
#include "platform/watchdog.h"

namespace {

// A tool may leave behind a process of its own (a daemon, a stray
// background job) that still holds the output pipe. Reading until that
// process closes it could hang the step forever, so once the tool itself
// has exited its output is read for at most this long; every byte read by
// then is kept, and whatever comes later is lost.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

// A full pipe stalls the tool until it is read; a large one lets it run on.
constexpr int kPipeCapacity = 1 << 20;

// Whether close_range works: a sandbox may refuse it (EPERM), an old
// kernel lack it (ENOSYS). The range asked for holds no descriptor.
bool closeRangeWorks() {
  constexpr unsigned kHighest = ~0U;
  return syscall(SYS_close_range, kHighest, kHighest, 0) == 0;
}

void markInheritedCloseOnExec() {
  for (int fd = STDERR_FILENO + 1, highest = descriptorLimit(); fd < highest; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The tool's standard input: the null device, or where there is none (a
// sandbox without /dev/null) an empty pipe, its write end closed at once,
// so that a read gives end of file just the same.
Descriptor emptyInput() {
  Descriptor null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null.valid()) return null;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Descriptor();
  close(ends[1]);
  return Descriptor(ends[0]);
}

// The forked child of forkAndExec: sets itself up as SpawnSetup sets up a
// spawned tool and execs it; reports why it could not through `report`.
// Only system calls: other threads' locks may be held.
[[noreturn]] void execTool(const char* path, char* const argv[], char* const envp[], int input, int output,
                           int report) {
  int error = setsid() >= 0 ? 0 : errno;
  if (error == 0 && (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
                     dup2(output, STDERR_FILENO) < 0)) {
    error = errno;
  }
  if (error == 0) {
    for (int fd = STDERR_FILENO + 1, highest = descriptorLimit(); fd < highest; ++fd) {
      if (fd != report) close(fd);
    }
    resetForTool();
    execve(path, argv, envp);
    error = errno;
  }
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Starts the tool with fork and exec, for where posix_spawn fails with EPERM
// or ENOSYS: glibc's posix_spawn uses clone3 and falls back only on ENOSYS,
// and a sandbox's profile may refuse clone3 with EPERM while fork works.
// Returns 0 with the child's pid, or the error number of what failed,
// exec's included (the child reports it through a pipe that a successful
// exec closes).
int forkAndExec(const char* path, char* const argv[], char* const envp[], int input, int output, pid_t& pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);
  pid_t child = 0;
  int forkError = 0;
  {
    AllSignalsBlocked blocked;
    child = _Fork();
    if (child == 0) execTool(path, argv, envp, input, output, report[1]);
    forkError = child < 0 ? errno : 0;
  }
  reportWrite.reset();
  if (child < 0) return forkError;
  int error = 0;
  ssize_t count = 0;
  while ((count = read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (count > 0) {
    int waitStatus = 0;
    waitForChild(child, waitStatus);
    return error;
  }
  pid = child;
  return 0;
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
  // starts in a session of its own (platform/watchdog.h says why).
  int prepare(int input, int readEnd, int writeEnd) {
    if (actionsError_ != 0) return actionsError_;
    if (attributesError_ != 0) return attributesError_;
    int error = posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDOUT_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDERR_FILENO);
    if (error == 0) error = posix_spawn_file_actions_addclose(&actions_, writeEnd);
    if (error == 0) error = posix_spawn_file_actions_addclose(&actions_, readEnd);
    if (error == 0) error = posix_spawn_file_actions_addclose(&actions_, input);
    // Descriptors the program inherited without close-on-exec stay ours.
    // The close-from action needs close_range, or else /proc/self/fd, and
    // fails the spawn without both; marking them close-on-exec needs
    // neither.
    if (error == 0) {
      if (closeRangeWorks()) {
        error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
      } else {
        markInheritedCloseOnExec();
      }
    }

    // The program ignores SIGPIPE for itself; the tool must not inherit
    // that, nor any signal mask.
    sigset_t all = toolSignalDefaults();
    sigset_t none;
    sigemptyset(&none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes_,
                                       POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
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

// One tool run, drained in one wait: the loop sleeps in poll() on the
// output pipe and the wake descriptor (platform/signal_state.h: a cancel
// signal or any child's end makes it readable), with one deadline. On a
// wake the supervisor reaps and acts; whenever the pipe is readable it is
// read into the buffer.
//
// It ends when the pipe has reached end of file (or kDrainAfterExit has
// passed since the tool's exit, for a leftover process that holds the
// pipe) and the tool has been reaped; after a cancellation, also when no
// process the tool left behind is alive any more (or the same grace has
// passed).
class CaptureLoop {
 public:
  struct Failure {
    int read = 0;  // the error number that stopped the reading
    int wait = 0;  // the error number that stopped the waiting
  };
  using Clock = std::chrono::steady_clock;

  CaptureLoop(Descriptor readEnd, Supervisor& supervisor, const ToolRunSignals& signals, CaptureBuffer& output)
      : readEnd_(std::move(readEnd)), supervisor_(supervisor), signals_(signals), output_(output) {
    int capacity = fcntl(readEnd_.get(), F_GETPIPE_SZ);
    output_.fitBatchesTo(static_cast<std::size_t>(capacity > 0 ? capacity : 65536));
  }

  Failure run() {
    // A child that ended before the loop began has woken it already.
    bool woken = true;
    while (true) {
      if (woken) {
        signals_.clearWakeups();
        if (int error = supervisor_.act(); error != 0) return stop({.read = readFailure_, .wait = error});
      }
      if (supervisor_.toolEnded() && graceEnd_ == Clock::time_point::max()) {
        graceEnd_ = Clock::now() + kDrainAfterExit;
      }
      if (readEnd_.valid() && Clock::now() >= graceEnd_) closePipe();
      if (readEnd_.valid() && Clock::now() >= pauseEnd_) drain();
      if (!readEnd_.valid() && supervisor_.toolEnded() &&
          (!supervisor_.cleaning() || Clock::now() >= graceEnd_)) {
        return {.read = readFailure_, .wait = 0};
      }
      auto waited = waitForEvent();
      if (!waited) return stop({.read = readFailure_, .wait = waited.error()});
      woken = *waited;
    }
  }

 private:
  // Leaves the pipe closed and the buffer finished on every way out.
  Failure stop(Failure failure) {
    closePipe();
    return failure;
  }

  // Reads until the pipe is empty, or until the buffer asks for a pause
  // (after a tiny read, while the tool runs).
  void drain() {
    while (readEnd_.valid()) {
      // Always room, in memory that is already there: no read waits for a
      // page to be made, and none fails for the lack of one.
      std::span<char> space = output_.nextRead();
      ssize_t count = read(readEnd_.get(), space.data(), space.size());
      if (count > 0) {
        auto pause = output_.tookRead(static_cast<std::size_t>(count), space.size());
        if (pause > pause.zero() && !supervisor_.toolEnded()) {
          pauseEnd_ = Clock::now() + pause;
          return;
        }
      } else if (count == 0) {
        closePipe();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        output_.foundPipeEmpty();
        return;
      } else if (errno != EINTR) {
        readFailure_ = errno;
        closePipe();
      }
    }
  }

  // Closing makes a tool still writing get EPIPE instead of blocking.
  void closePipe() {
    if (!readEnd_.valid()) return;
    readEnd_.reset();
    output_.finish();
  }

  // The one wait: for the pipe (unless a pause lets it fill) and the wake
  // descriptor, until the earlier of the pause's end and the grace's end.
  // True when the wake descriptor is readable.
  tl::expected<bool, int> waitForEvent() {
    struct pollfd watched[2];
    nfds_t count = 0;
    watched[count++] = {signals_.wakeDescriptor(), POLLIN, 0};
    Clock::time_point deadline = graceEnd_;
    if (readEnd_.valid()) {
      if (Clock::now() < pauseEnd_) {
        deadline = std::min(deadline, pauseEnd_);
      } else {
        watched[count++] = {readEnd_.get(), POLLIN, 0};
      }
    }
    struct timespec timeout {};
    struct timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
      auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      timeout = {static_cast<time_t>(seconds.count()),
                 static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
      limit = &timeout;
    }
    int ready = ppoll(watched, count, limit, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return true;
      return tl::unexpected(errno);
    }
    return ready > 0 && watched[0].revents != 0;
  }

  Descriptor readEnd_;
  Supervisor& supervisor_;
  const ToolRunSignals& signals_;
  CaptureBuffer& output_;
  int readFailure_ = 0;
  Clock::time_point graceEnd_ = Clock::time_point::max();  // kDrainAfterExit after the tool's exit
  Clock::time_point pauseEnd_{};  // the capture buffer's pause: no read before
};

}  // namespace

tl::expected<CapturedRun, Error> runCaptured(const std::string& path,
                                             const std::vector<std::string>& arguments,
                                             const EnvironmentOverrides& overrides) {
  auto startFailure = [&path](int error) {
    return tl::unexpected(Error("fork/exec " + path + ": " + describeErrno(error)));
  };
  // Without the wake descriptor the loop would never hear of the tool's end.
  if (int error = watchChildEnds(); error != 0) return startFailure(error);

  // First, while no descriptor of this run is open for the watchdog to hold.
  Watchdog watchdog = Watchdog::create();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return startFailure(errno);
  Descriptor readEnd(moveAboveStandard(ends[0]));
  Descriptor writeEnd(moveAboveStandard(ends[1]));
  // Failing leaves the default size, which only costs more wake-ups.
  fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeCapacity);

  Descriptor input = emptyInput();
  if (!input.valid()) return startFailure(errno);
  input.reset(moveAboveStandard(input.release()));

  SpawnSetup setup;
  if (int error = setup.prepare(input.get(), readEnd.get(), writeEnd.get()); error != 0) {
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
  if (spawnError == EPERM || spawnError == ENOSYS) {
    spawnError = forkAndExec(path.c_str(), argv.data(), environment.data(), input.get(), writeEnd.get(), pid);
  }
  // Only the child may hold the write end, so end of file comes when it is done.
  writeEnd.reset();
  input.reset();
  if (spawnError != 0) return startFailure(spawnError);
  watchdog.guard(pid);

  // Nonblocking on our side only: the write end is a separate open file.
  int flags = fcntl(readEnd.get(), F_GETFL);
  if (flags >= 0) fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);

  CapturedRun run;
  Supervisor supervisor(pid, watchdog, signals);
  CaptureLoop loop(std::move(readEnd), supervisor, signals, run.output);
  CaptureLoop::Failure failure = loop.run();
  int cancelledBy = signals.finish();
  if (failure.wait == 0 && cancelledBy != 0 && !supervisor.cancelled()) {
    // The signal came after the loop had ended: what the tool left behind
    // is ended all the same, within the same grace.
    supervisor.cancelLate();
    failure = loop.run();
  }
  int waitStatus = supervisor.toolWaitStatus();
  if (failure.wait != 0 && !supervisor.toolEnded()) {
    // The tool is not left running, nor unreaped: ended and waited for plainly.
    Watchdog::signalGroup(SIGKILL, pid);
    if (int error = waitForChild(pid, waitStatus); error != 0) failure.wait = error;
  }
  watchdog.dismiss(supervisor.watchdogEnded());

  if (failure.wait != 0) return tl::unexpected(Error("wait: " + describeErrno(failure.wait)));
  if (failure.read != 0) return tl::unexpected(Error("reading output: " + describeErrno(failure.read)));
  run.status = ExitStatus::fromWaitStatus(waitStatus);
  if (cancelledBy != 0 && run.status.success()) run.status = ExitStatus::cancelled(cancelledBy);
  return run;
}
