/*
 * Starts a program in the background, lets a test signal and observe it, and gathers its output at
 * the end. The constructor assembles a chain of wrapper commands and the pipes, finish() drains
 * and reaps, and the destructor kills and reaps if finish() did not. started_ is the process
 * forked here and the one waited for, while wendrake_ is the target of signal(); the two differ
 * for a container init, where pid() has to find the second. The functions on pids read /proc, and
 * pid() and running() depend on them.
 */
#include "support/running_wendrake.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/launch.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Empty when neither path is executable, which callers take to mean that unshare is missing.
std::string unsharePath() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

struct ProcessState {
  pid_t parent = 0;
  char state = 0;
};

// Read with plain system calls: a process that ends during the read makes
// it fail with ESRCH, which a stream would throw.
bool readState(const std::string& pid, ProcessState& result) {
  std::string stat;
  int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  // A failed read ends the loop like end of file; the text is then too short and the check below
  // rejects it.
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) stat.append(buffer, static_cast<std::size_t>(count));
  close(fd);
  // The command name stands in parentheses and may itself contain blanks or ")", so the fields are
  // counted from the last one. In "42 (a) b) S 7 ..." the state S is two characters after it and
  // the parent 7 starts four after it.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return false;
  result.state = stat[close + 2];
  result.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  return true;
}

}  // namespace

RunningWendrake::RunningWendrake(const Invocation& invocation, StartMode mode)
    : ownGroup_(mode.ownGroup), containerInit_(mode.containerInit) {
  LaunchOptions options{.ownGroup = ownGroup_};
  if (containerInit_) {
    std::string unshare = unsharePath();
    if (unshare.empty()) throw std::runtime_error("unshare is not installed");
    // The wrappers run from the outside in, so the order of these blocks matters: the PID
    // namespace first, then the mounts inside it, then the refused calls, which therefore do not
    // hinder the mounting.
    options.through = {unshare, "--fork", "--pid", "--mount-proc"};
  }
  if (!mode.emptied.empty()) {
    std::string unshare = unsharePath();
    if (unshare.empty()) throw std::runtime_error("unshare is not installed");
    std::string mounts;
    // For /proc and /dev this gives "/bin/mount -t tmpfs none /proc && /bin/mount -t tmpfs none
    // /dev && ", so a failed mount keeps wendrake from starting. The names enter the shell text
    // unquoted and must be plain paths. The final "sh" fills $0, so "$@" begins with the command
    // that follows.
    for (const std::string& directory : mode.emptied) mounts += "/bin/mount -t tmpfs none " + directory + " && ";
    // The shell execs what follows, so the pid started stays wendrake's.
    options.through.insert(options.through.end(),
                           {unshare, "--mount", "--", "/bin/sh", "-c", mounts + "exec \"$@\"", "sh"});
  }
  if (!mode.denied.empty()) {
    options.through.emplace_back(DENY_CALLS);
    options.through.insert(options.through.end(), mode.denied.begin(), mode.denied.end());
    options.through.emplace_back("--");
  }
  if (mode.terminal) {
    // O_NOCTTY keeps the test process from acquiring the terminal itself, and O_CLOEXEC keeps this
    // end out of the started program.
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) throwSystemError("posix_openpt");
    options.controllingTerminal = ptsname(terminal_);
  }
  Invocation withoutCores = invocation;
  // A core limit the test asked for takes precedence.
  if (!withoutCores.coreLimit) withoutCores.coreLimit = 0;

  int output[2];
  int error[2];
  // Close-on-exec leaves the program just the copies on descriptors 1 and 2.
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) throwSystemError("pipe2");
  options.standardOutput = output[1];
  options.standardError = error[1];
  since_ = Clock::now();
  started_ = launchWendrake(withoutCores, options);
  // While this process held the write ends, reading would never come to an end of file.
  close(output[1]);
  close(error[1]);
  output_ = output[0];
  error_ = error[0];
  // For a container init started_ is unshare, so wendrake_ stays 0 until pid() finds the child.
  if (!containerInit_) wendrake_ = started_;
}

RunningWendrake::~RunningWendrake() {
  if (terminal_ >= 0) close(terminal_);
  // Once reaped, the pid may belong to an unrelated process and must not be signalled.
  if (!reaped_) {
    kill(ownGroup_ ? -started_ : started_, SIGKILL);
    // Killing unshare does not end the process it forked, so that one is killed as well if pid()
    // has found it.
    if (wendrake_ > 0 && wendrake_ != started_) kill(wendrake_, SIGKILL);
    int status = 0;
    while (waitpid(started_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
}

pid_t RunningWendrake::pid() {
  if (wendrake_ > 0) return wendrake_;
  // unshare forks wendrake's process and waits for it.
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    // The child may not exist yet just after the start, hence the polling. A pid once found is
    // kept for later calls.
    for (const ChildProcess& child : childrenOf(started_)) {
      wendrake_ = child.pid;
      return wendrake_;
    }
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

void RunningWendrake::signal(int number) {
  pid_t target = pid();
  if (target > 0) kill(target, number);
  // Restarts the clock, so that finish() measures the time taken to react to the signal.
  since_ = Clock::now();
}

void RunningWendrake::signalGroup(int number) {
  // A negative pid addresses a process group, so started_ must lead one.
  kill(-started_, number);
  since_ = Clock::now();
}

bool RunningWendrake::running() {
  if (reaped_) return false;
  // For a container init this can wait up to five seconds while the child is looked up.
  pid_t target = pid();
  return target > 0 && isRunning(target);
}

bool RunningWendrake::waitForStandardError(std::chrono::milliseconds limit) {
  struct pollfd watched = {error_, POLLIN, 0};
  int ready;
  do {
    // poll also returns on a hang-up, so a standard error closed without output gives true too.
    ready = poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Outcome RunningWendrake::finish(std::chrono::seconds limit) {
  Outcome outcome;
  // The streams end when the last holder of their write ends is gone, so a surviving descendant
  // that inherited them also keeps this waiting, up to `limit`.
  if (!readOutputs(output_, error_, outcome, Clock::now() + limit)) {
    outcome.timedOut = true;
    kill(ownGroup_ ? -started_ : started_, SIGKILL);
  }
  // This is the status of the process started here, which for a container init is unshare. It can
  // be collected once, so finish() must not be called again.
  outcome.waitStatus = waitForEnd(started_);
  outcome.elapsed = Clock::now() - since_;
  reaped_ = true;
  return outcome;
}

bool containerInitsWork(std::string& reason) {
  // -1 means not tried yet; the trial runs once per test program and later calls reuse its answer.
  static int works = -1;
  static std::string why;
  if (works < 0) {
    std::string unshare = unsharePath();
    if (unshare.empty()) {
      works = 0;
      why = "unshare is not installed";
    } else {
      // Runs `true` with the same options the constructor uses, with standard error joined in so
      // that a refusal can be quoted in the reason.
      std::string command = unshare + " --fork --pid --mount-proc true 2>&1";
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[512];
      std::string said;
      for (std::size_t count; pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        said.append(buffer, count);
      }
      int status = pipe == nullptr ? -1 : pclose(pipe);
      works = status == 0 ? 1 : 0;
      why = "unshare --fork --pid --mount-proc was refused: " + said;
    }
  }
  reason = why;
  return works == 1;
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Checked before the deadline, so a file already there succeeds even with a limit of zero.
  while (!fileExists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool isRunning(pid_t pid) {
  ProcessState state;
  // A pid whose /proc entry cannot be read counts as ended.
  return readState(std::to_string(pid), state) && state.state != 'Z' && state.state != 'X';
}

pid_t firstRunning(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (isRunning(pid)) return pid;
  }
  return 0;
}

bool waitUntilNoneRuns(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (firstRunning(pids) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<ChildProcess> childrenOf(pid_t parent) {
  std::vector<ChildProcess> children;
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return children;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ProcessState state;
    // A process that vanishes between readdir and this read is skipped. The list is gathered entry
    // by entry, not as one snapshot.
    if (readState(entry->d_name, state) && state.parent == parent) {
      children.push_back({static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), state.state});
    }
  }
  closedir(directory);
  return children;
}

std::vector<pid_t> pidsIn(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  // Stops at the first word that is not a number: "12 34 x 56" gives 12 and 34.
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}
