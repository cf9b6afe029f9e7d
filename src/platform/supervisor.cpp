#include "platform/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/signal_state.h"
#include "platform/descriptor.h"
#include "platform/watchdog.h"

namespace {

// Reads a small /proc file whole; empty when it cannot.
std::string readSmallFile(const char* path) {
  Descriptor file(open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {};
  std::string text;
  char buffer[512];
  while (true) {
    ssize_t count = read(file.get(), buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return text;
    }
  }
}

// The process state and parent from /proc/PID/stat: "PID (NAME) S PPID ...",
// where NAME may hold blanks and parentheses, so the last ')' ends it.
bool parentAndState(const char* pid, pid_t& parent, char& state) {
  std::string path = std::string("/proc/") + pid + "/stat";
  std::string stat = readSmallFile(path.c_str());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return false;
  state = stat[close + 2];
  parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  return true;
}

// Whether /proc shows this process's PID namespace: one mounted for
// another would name other processes by our children's numbers.
bool procIsOurs() {
  char target[32] = {};
  ssize_t size = readlink("/proc/self", target, sizeof target - 1);
  return size > 0 && std::strtol(target, nullptr, 10) == getpid();
}

// Whether orphans can become this process's children: it is a subreaper,
// or the first process of its PID namespace.
bool receivesOrphans() {
  if (getpid() == 1) return true;
  int subreaper = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0 && subreaper != 0;
}

}  // namespace

Supervisor::Supervisor(pid_t tool, const Watchdog& watchdog, const ToolRunSignals& signals)
    : tool_(tool),
      watchdog_(watchdog),
      signals_(signals),
      anyChild_(receivesOrphans()),
      watchdogEnded_(watchdog.pid() <= 0) {}

int Supervisor::act() {
  if (int error = reapEnded(); error != 0) return error;
  passOnSignals();
  if (toolEnded_ && cleaning()) return endLeftovers();
  return 0;
}

void Supervisor::record(pid_t pid, int waitStatus) {
  if (pid == tool_) {
    toolEnded_ = true;
    toolWaitStatus_ = waitStatus;
  } else if (pid == watchdog_.pid()) {
    watchdogEnded_ = true;
  }
}

// Reaps without waiting: any child when orphans can come to this process,
// else only the tool and the watchdog.
int Supervisor::reapEnded() {
  if (anyChild_) {
    while (true) {
      int waitStatus = 0;
      pid_t pid = waitpid(-1, &waitStatus, WNOHANG);
      if (pid > 0) {
        record(pid, waitStatus);
        continue;
      }
      if (pid == 0) break;
      if (errno == EINTR) continue;
      if (errno == ECHILD && toolEnded_) return 0;
      return errno;
    }
  }
  // Also after waiting for any child: a tool that someone else reaped
  // (SIGCHLD ignored) shows only here, by ECHILD.
  for (pid_t pid : {tool_, watchdog_.pid()}) {
    bool ended = pid == tool_ ? toolEnded_ : watchdogEnded_;
    if (pid <= 0 || ended) continue;
    while (true) {
      int waitStatus = 0;
      pid_t done = waitpid(pid, &waitStatus, WNOHANG);
      if (done == pid) record(pid, waitStatus);
      if (done >= 0) break;
      if (errno == EINTR) continue;
      if (pid == tool_) return errno;
      // A watchdog someone else reaped is gone all the same.
      watchdogEnded_ = true;
      break;
    }
  }
  return 0;
}

// Once per signal count: a signal that came once is passed on once, however
// often the loop wakes (orphans ending while the tool cleans up).
void Supervisor::passOnSignals() {
  int count = signals_.count();
  if (count == 0) return;
  cancelled_ = true;
  if (passedOn_ == 0) {
    Watchdog::signalGroup(signals_.signal(), tool_);
    passedOn_ = 1;
  }
  if (count >= 2 && passedOn_ < 2) {
    Watchdog::signalGroup(SIGKILL, tool_);
    passedOn_ = 2;
  }
}

// After a cancelled tool has ended: everything it left behind, in its
// group or handed over as an orphan (also one that ignores the signal,
// or left the group), ends with SIGKILL. Orphans of those come next.
int Supervisor::endLeftovers() {
  if (!groupKilled_) Watchdog::signalGroup(SIGKILL, tool_);
  groupKilled_ = true;
  if (int error = reapEnded(); error != 0) return error;
  // Each one killed wakes the loop again when it ends, and an orphan of its
  // own has come to this process by then: the next look finds it.
  leftoversGone_ = killOtherChildren() == 0;
  return 0;
}

// Sends SIGKILL to every living child but the tool, and returns how many
// children but the tool it found, zombies included. Only where orphans
// come to this process (else its only other child is the watchdog); finds
// nothing where /proc is missing or belongs to another PID namespace.
int Supervisor::killOtherChildren() const {
  if (!anyChild_ || !procIsOurs()) return 0;
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return 0;
  pid_t self = getpid();
  int found = 0;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    pid_t parent = 0;
    char state = 0;
    if (!parentAndState(entry->d_name, parent, state) || parent != self) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == tool_) continue;
    // A zombie only waits to be reaped, but counts until it is. A child's
    // number cannot go to another process before this one has reaped it.
    if (state != 'Z' && state != 'X') kill(pid, SIGKILL);
    ++found;
  }
  closedir(directory);
  return found;
}

int waitForChild(pid_t pid, int& waitStatus) {
  while (waitpid(pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }
