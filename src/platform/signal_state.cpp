#include "platform/signal_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/supervisor.h"

namespace {

// The state the handlers act on, in one word so that a handler on any
// thread and the end of a run never miss each other: kIdle, kRunning, or
// for a run that received cancel signals, the first signal's number
// shifted by 8 and the count (at most 255) below it.
constexpr int kIdle = 0;
constexpr int kRunning = 1;
constexpr int kCountMask = 0xff;
std::atomic<int> runState{kIdle};
static_assert(std::atomic<int>::is_always_lock_free);

// Both ends nonblocking; created once and never closed, so that a handler
// can never write into a descriptor that has been reused.
std::atomic<int> wakeReadEnd{-1};
std::atomic<int> wakeWriteEnd{-1};

void wake() {
  int fd = wakeWriteEnd.load();
  if (fd < 0) return;
  char byte = 0;
  // A full pipe is readable already.
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

void onCancelSignal(int signal) {
  int saved = errno;
  int state = runState.load();
  while (true) {
    if (state == kIdle) _exit(128 + signal);
    int next = state == kRunning ? (signal << 8 | 1)
                                 : (state & ~kCountMask) | ((state & kCountMask) < kCountMask ? (state & kCountMask) + 1
                                                                                              : kCountMask);
    if (runState.compare_exchange_weak(state, next)) break;
  }
  wake();
  errno = saved;
}

void onChildEnd(int) {
  int saved = errno;
  wake();
  errno = saved;
}

// Returns 0 or the error number of a failed pipe2.
int ensureWakePipe() {
  if (wakeReadEnd.load() >= 0) return 0;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  wakeReadEnd.store(ends[0]);
  wakeWriteEnd.store(ends[1]);
  return 0;
}

// The handlers block the other handled signals while they run, so that
// they never nest.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCancelSignals) sigaddset(&set, signal);
  sigaddset(&set, SIGCHLD);
  return set;
}

}  // namespace

void installSignalHandling() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  watchChildEnds();
  struct sigaction action {};
  action.sa_handler = onCancelSignal;
  action.sa_mask = handledSignals();
  action.sa_flags = SA_RESTART;
  for (int signal : kCancelSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // A mask inherited from whoever started the program would hold them back.
  sigset_t handled = handledSignals();
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  adoptOrphans();
}

int watchChildEnds() {
  if (int error = ensureWakePipe(); error != 0) return error;
  sigset_t childEnds;
  sigemptyset(&childEnds);
  sigaddset(&childEnds, SIGCHLD);
  pthread_sigmask(SIG_UNBLOCK, &childEnds, nullptr);
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == onChildEnd) return 0;
  struct sigaction action {};
  action.sa_handler = onChildEnd;
  action.sa_mask = handledSignals();
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
  return 0;
}

ToolRunSignals::ToolRunSignals() {
  clearWakeups();
  runState.store(kRunning);
}

ToolRunSignals::~ToolRunSignals() {
  if (!finished_) finish();
}

int ToolRunSignals::wakeDescriptor() const { return wakeReadEnd.load(); }

void ToolRunSignals::clearWakeups() const {
  int fd = wakeReadEnd.load();
  if (fd < 0) return;
  char buffer[256];
  while (true) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) continue;
    if (count < 0 && errno == EINTR) continue;
    return;
  }
}

int ToolRunSignals::signal() const {
  int state = runState.load();
  return state > kCountMask ? state >> 8 : 0;
}

int ToolRunSignals::count() const {
  int state = runState.load();
  return state > kCountMask ? state & kCountMask : 0;
}

int ToolRunSignals::finish() {
  finished_ = true;
  int state = runState.exchange(kIdle);
  return state > kCountMask ? state >> 8 : 0;
}

AllSignalsBlocked::AllSignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved_);
}

AllSignalsBlocked::~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Including the ones glibc reserves for itself (32 and 33, below SIGRTMIN),
// which sigfillset leaves out. posix_spawn sets those to SIG_IGN in the
// child unless they are in the set of signals to reset, and an ignored
// signal stays ignored across exec, so the tool would inherit them ignored.
// Resetting them is safe: the child blocks all signals until it execs.
sigset_t toolSignalDefaults() {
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

void resetForTool() {
  // glibc's own signals (32, 33) refuse sigaction here; exec resets their
  // handlers to the default, as it does every handled signal.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void becomeWatchdog() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // One sent to every process must not end the watchdog first.
  for (int signal : kCancelSignals) sigaction(signal, &ignore, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
