#pragma once

#include <sys/types.h>


class ToolRunSignals;
class Watchdog;

// Owns the life of one running tool, the way an init program owns its
// children: it reaps every child that ends, passes cancel signals on to the
// tool's group, and ends what a cancelled tool left behind. The capture
// loop (platform/process.cpp) calls act() whenever the wake descriptor
// turns readable: every child's end makes it so.
//
// Its children are the tool, the watchdog (platform/watchdog.h), and
// orphans that the kernel hands over: the program is the subreaper of its
// descendants (adoptOrphans), and as the first process of a PID namespace
// every orphan of the namespace comes to it. Each is reaped as soon as
// act() runs, so none stays a zombie; the tool's own status is kept.
//
// What a cancelled tool left behind is ended two ways, as each finds what
// the other cannot:
// - SIGKILL to the tool's group reaches every process that stayed in it,
//   also where /proc is missing or shows another PID namespace, or where
//   the program is no subreaper, and orphans therefore go elsewhere;
// - SIGKILL to each child found in /proc reaches the orphans that left the
//   group (a session of their own, a daemon), where the program is their
//   subreaper or the namespace's first process and /proc is its own.
// Where neither holds, a process in a session of its own outlives the step.
class Supervisor {
 public:
  Supervisor(pid_t tool, const Watchdog& watchdog, const ToolRunSignals& signals);

  // Reaps every child that has ended, passes on a cancel signal that came
  // (the first as it came, once; a second as SIGKILL), and once a
  // cancelled tool has ended, ends its leftovers. Returns 0, or the error
  // number of a failed wait (ECHILD when someone else took the tool).
  int act();

  bool toolEnded() const { return toolEnded_; }
  int toolWaitStatus() const { return toolWaitStatus_; }
  bool watchdogEnded() const { return watchdogEnded_; }

  // Whether a cancel signal came during the run; cancelLate() for one that
  // came after the capture loop had ended.
  bool cancelled() const { return cancelled_; }
  void cancelLate() { cancelled_ = true; }

  // Whether leftovers of a cancelled tool are still to be ended.
  bool cleaning() const { return cancelled_ && !leftoversGone_; }

 private:
  int reapEnded();
  void passOnSignals();
  int endLeftovers();
  int killOtherChildren() const;
  void record(pid_t pid, int waitStatus);

  pid_t tool_;
  const Watchdog& watchdog_;
  const ToolRunSignals& signals_;
  bool anyChild_;  // orphans can come to this process
  bool toolEnded_ = false;
  int toolWaitStatus_ = 0;
  bool watchdogEnded_;
  bool cancelled_ = false;
  int passedOn_ = 0;  // cancel signals passed on: 0, 1, or 2 (SIGKILL)
  bool groupKilled_ = false;
  bool leftoversGone_ = false;
};

// Makes this process the subreaper of its descendants: an orphan among
// them becomes its child instead of the init process's.
void adoptOrphans();

// Waits for the child `pid` to end, through interruptions by signals.
// Returns 0 with its wait status in `waitStatus`, or the error number.
int waitForChild(pid_t pid, int& waitStatus);
