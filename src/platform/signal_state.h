#pragma once

#include <signal.h>

#include <csignal>

// The program's signal state, owned here: every change to a disposition
// or a mask is made through this unit, at these points and for these
// reasons.
//
// - At start (installSignalHandling): SIGPIPE and SIGXFSZ ignored, so that
//   a closed output pipe or a file at its size limit gives a failed write
//   instead of killing the step; the cancel signals handled (below), unless
//   they were ignored at start; them and SIGCHLD unblocked, as a mask
//   inherited from whoever started the program would hold them back.
// - Before each tool run (watchChildEnds): SIGCHLD handled, replacing an
//   inherited SIG_IGN under which the kernel would discard exit statuses,
//   and unblocked.
// - Around a fork or a new thread (AllSignalsBlocked): every signal blocked
//   in the calling thread, so that none runs a handler in the watchdog or a
//   forked child before they have set their own state, and so
//   that the capture buffer's helper threads start with every signal
//   blocked and signals stay with the thread that waits for the tool.
// - In the tool (toolSignalDefaults, resetForTool): default dispositions
//   for every signal and an empty mask, through posix_spawn's attributes or,
//   where a sandbox refuses posix_spawn's clone3, in the forked child; the
//   same in the token exchange program's forked child
//   (platform/helper_program.cpp).
// - In the watchdog (becomeWatchdog): the cancel signals ignored, so that
//   one sent to every process (kill -1, a shutdown) leaves it to outlive
//   the program; SIGCHLD default; empty mask.
//
// One tool run at a time: the wake descriptor and the run state are global
// (a handler can reach nothing else), and ToolRunSignals claims them.

// Cancelling the step. A CI system cancels a step with SIGTERM (or SIGINT,
// SIGHUP, SIGQUIT; a terminal sends them for Ctrl-C, a hangup and Ctrl-\).
// Outside a tool run such a signal ends the program at once with status
// 128 plus the signal's number. While a tool runs it is only recorded: the
// capture loop passes it on to the tool, keeps collecting the tool's output
// and reports the step as failed once the tool has ended, with everything
// the tool wrote. A second one ends the tool with SIGKILL.
//
// Handlers rather than the default dispositions: as the first process of a
// PID namespace (a container without an init) the kernel drops any signal
// whose disposition is the default, so SIGTERM would do nothing at all.
// The handlers only record the signal and wake the capture loop through a
// pipe (or call _exit), which is safe on any thread.

// The signals that cancel the step.
inline constexpr int kCancelSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Called once at start-up: ignores SIGPIPE and SIGXFSZ, installs the
// handlers of the cancel signals and unblocks them. A cancel signal that
// was ignored when the program started stays ignored, as it always was
// (nohup, the background jobs of a shell script). Also makes the program
// the subreaper of its descendants, so that what a cancelled tool leaves
// behind comes to it and can be ended.
void installSignalHandling();

// Makes every child's end wake the capture loop. This also replaces an
// inherited SIG_IGN disposition of SIGCHLD, under which the kernel would
// discard the tools' exit statuses, and with them the sign of success, and
// unblocks SIGCHLD. Called before every tool run; cheap. Returns 0, or the
// error number when the wake descriptor cannot be made (no descriptor
// left): a run cannot hear of its tool's end then.
int watchChildEnds();

// One tool run as the signal handlers see it: while it lasts, a cancel
// signal is recorded instead of ending the program. One at a time (the
// state it claims is global).
class ToolRunSignals {
 public:
  ToolRunSignals();
  ~ToolRunSignals();
  ToolRunSignals(const ToolRunSignals&) = delete;
  ToolRunSignals& operator=(const ToolRunSignals&) = delete;

  // Readable after a cancel signal or a child's end (watchChildEnds made it).
  int wakeDescriptor() const;
  // Empties the wake descriptor; what happened is read from the methods.
  void clearWakeups() const;

  // The first cancel signal of this run, or 0; and how many came (a
  // signal sent twice before the handler ran counts once).
  int signal() const;
  int count() const;

  // Ends the run for the handlers: from now on a cancel signal ends the
  // program again. Returns the first cancel signal of the run, or 0.
  int finish();

 private:
  bool finished_ = false;
};

// Blocks every signal in the calling thread while it lives: around a fork
// and around starting a thread, which inherits the mask.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked();
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Every signal, for posix_spawn's set of signals to reset to their
// defaults in the tool.
sigset_t toolSignalDefaults();

// In a forked child that is to exec the tool: default dispositions for
// every signal and an empty mask. Only system calls.
void resetForTool();

// In the forked watchdog: the cancel signals ignored, SIGCHLD default, an
// empty mask. Only system calls.
void becomeWatchdog();
