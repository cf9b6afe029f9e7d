#include "platform/watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

#include "platform/descriptor_range.h"
#include "platform/signal_state.h"
#include "platform/supervisor.h"

namespace {

// The watchdog, in the forked child: only system calls from here on, since
// the program may have other threads whose locks the child inherits held.
[[noreturn]] void watch(int readEnd, int writeEnd) {
  close(writeEnd);
  becomeWatchdog();
  setsid();
  prctl(PR_SET_NAME, "wendrake-watch", 0, 0, 0);
  // Nothing else held: not the tool's output pipe, not the program's
  // standard streams.
  if (readEnd != STDIN_FILENO) dup2(readEnd, STDIN_FILENO);
  closeDescriptorsFrom(STDIN_FILENO + 1);
  pid_t tool = 0;
  auto* into = reinterpret_cast<char*>(&tool);
  std::size_t got = 0;
  while (got < sizeof tool) {
    ssize_t count = read(STDIN_FILENO, into + got, sizeof tool - got);
    if (count > 0) {
      got += static_cast<std::size_t>(count);
    } else if (count == 0 || errno != EINTR) {
      _exit(0);  // the program went before the tool started
    }
  }
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  if (tool > 0) kill(-tool, SIGKILL);
  _exit(0);
}

}  // namespace

Watchdog Watchdog::create() {
  Watchdog group;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return group;
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  pid_t pid = 0;
  {
    // So that no signal reaches the program's handlers in the child before
    // it has set its own dispositions.
    AllSignalsBlocked blocked;
    pid = _Fork();
    if (pid == 0) watch(readEnd.get(), writeEnd.get());
  }
  if (pid < 0) return group;
  group.watchdog_ = pid;
  group.lifeline_ = std::move(writeEnd);
  return group;
}

Watchdog::~Watchdog() { dismiss(false); }

Watchdog::Watchdog(Watchdog&& other) noexcept
    : watchdog_(std::exchange(other.watchdog_, 0)), lifeline_(std::move(other.lifeline_)) {}

void Watchdog::guard(pid_t tool) {
  if (!lifeline_.valid()) return;
  // Fits the pipe whole, so the write is never cut short.
  ssize_t ignored = write(lifeline_.get(), &tool, sizeof tool);
  (void)ignored;
}

void Watchdog::signalGroup(int signal, pid_t tool) {
  kill(-tool, signal);
  if (signal != SIGKILL) kill(-tool, SIGCONT);
}

void Watchdog::dismiss(bool ended) {
  if (watchdog_ > 0 && !ended) {
    kill(watchdog_, SIGKILL);
    int waitStatus = 0;
    waitForChild(watchdog_, waitStatus);
  }
  watchdog_ = 0;
  // Only now: with the watchdog alive, end of file would end the group.
  lifeline_.reset();
}
