#pragma once

#include <csignal>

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

// Installs the handlers of the cancel signals and unblocks them; called once
// at start-up. A cancel signal that was ignored when the program started
// stays ignored, as it always was (nohup, the background jobs of a shell
// script). Also makes the program the subreaper of its descendants, so that
// what a cancelled tool leaves behind comes to it and can be ended.
void installCancellation();

// Makes every child's end wake the capture loop. This also replaces an
// inherited SIG_IGN disposition of SIGCHLD, under which the kernel would
// discard the tools' exit statuses, and with them the sign of success, and
// unblocks SIGCHLD. Called before every tool run; cheap. Returns 0, or the
// error number when the wake descriptor cannot be made (no descriptor
// left): a run cannot hear of its tool's end then.
int watchChildEnds();

// One tool run as the signal handlers see it: while it lasts, a cancel
// signal is recorded instead of ending the program. One at a time.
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
