#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/exit_status.h"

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

  // Returns 0 or the error number of the first call that failed.
  int prepare(int readEnd, int writeEnd) {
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
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

// An inherited SIGCHLD disposition of SIG_IGN would make the kernel discard
// the tools' exit statuses, and with them the sign of success.
void keepChildStatuses() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    signal(SIGCHLD, SIG_DFL);
  }
}

// glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the
// system call is made directly. Returns -1 where the kernel lacks it.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

enum class ReadResult { kMore, kWouldBlock, kEnd, kFailed };

// Reads what the pipe holds now, straight into the buffer. The buffer
// always has room, in memory that is already there, so no read waits for
// memory and none fails for the lack of it.
ReadResult readAvailable(int fd, CaptureBuffer& output, int& failure) {
  while (true) {
    std::span<char> room = output.writable();
    ssize_t count = read(fd, room.data(), std::min(room.size(), kReadSize));
    if (count > 0) {
      output.commit(static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) return ReadResult::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kWouldBlock;
    failure = errno;
    return ReadResult::kFailed;
  }
}

int waitForExit(pid_t pid, int& waitStatus) {
  while (waitpid(pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Drains `readEnd` until end of file, or until kDrainAfterExit after the
// tool's exit. Returns 0, or the error number that stopped the reading.
// Sets `reaped` (and `waitStatus`) when it had to reap the tool itself.
int drain(int readEnd, pid_t pid, CaptureBuffer& output, bool& reaped, int& waitStatus) {
  using Clock = std::chrono::steady_clock;
  Descriptor pidfd(openPidfd(pid));
  bool exited = false;
  Clock::time_point deadline{};
  while (true) {
    int failure = 0;
    ReadResult result = readAvailable(readEnd, output, failure);
    if (result == ReadResult::kEnd) return 0;
    if (result == ReadResult::kFailed) return failure;

    int timeout = -1;
    if (exited) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      timeout = static_cast<int>(left.count());
    } else if (pidfd.get() < 0) {
      timeout = kExitPollMilliseconds;
    }
    struct pollfd watched[2] = {{readEnd, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    // After the exit only the pipe is of interest.
    nfds_t count = (exited || pidfd.get() < 0) ? 1 : 2;
    int ready = poll(watched, count, timeout);
    if (ready < 0 && errno != EINTR) return errno;

    if (!exited) {
      if (pidfd.get() >= 0) {
        // Readable once the tool has exited; any other event also ends the wait.
        exited = count == 2 && watched[1].revents != 0;
      } else {
        pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
          reaped = true;
          exited = true;
        } else if (done < 0 && errno != EINTR) {
          return errno;
        }
      }
      if (exited) deadline = Clock::now() + kDrainAfterExit;
    }
  }
}

}  // namespace

tl::expected<CapturedRun, Error> runCaptured(const std::string& path,
                                             const std::vector<std::string>& arguments,
                                             const EnvironmentOverrides& overrides) {
  keepChildStatuses();
  auto startFailure = [&path](int error) {
    return tl::unexpected(Error("fork/exec " + path + ": " + describeErrno(error)));
  };

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return startFailure(errno);
  Descriptor readEnd(moveAboveStandard(ends[0]));
  Descriptor writeEnd(moveAboveStandard(ends[1]));
  // Failing leaves the default size, which only costs more wake-ups.
  fcntl(readEnd.get(), F_SETPIPE_SZ, kPipeCapacity);

  SpawnSetup setup;
  if (int error = setup.prepare(readEnd.get(), writeEnd.get()); error != 0) return startFailure(error);

  std::vector<std::string> environmentStorage;
  std::vector<char*> environment = childEnvironment(overrides, environmentStorage);
  std::vector<char*> argv = argumentPointers(arguments);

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
  bool reaped = false;
  int waitStatus = 0;
  int readFailure = drain(readEnd.get(), pid, run.output, reaped, waitStatus);
  // Closing makes a tool still writing get EPIPE instead of blocking.
  readEnd.reset();
  if (!reaped) {
    if (int error = waitForExit(pid, waitStatus); error != 0) {
      return tl::unexpected(Error("wait: " + describeErrno(error)));
    }
  }
  if (readFailure != 0) {
    return tl::unexpected(Error("reading output: " + describeErrno(readFailure)));
  }
  run.status = ExitStatus::fromWaitStatus(waitStatus);
  return run;
}
