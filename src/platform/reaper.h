#pragma once

#include <sys/types.h>

// The program's children while a tool runs. Besides the tool and its
// watchdog (platform/tool_group.h) they can be orphans that the kernel
// hands over: the program is the subreaper of its descendants
// (adoptOrphans), and as the first process of a PID namespace every orphan
// of the namespace comes to it. Children that have ended are reaped as soon
// as the capture loop hears of them, so that none stays a zombie, and the
// tool's own status is kept whichever wait takes it.
class Children {
 public:
  Children(pid_t tool, pid_t watchdog);

  // Reaps every child that has ended, without waiting: any child when
  // orphans can come to this process, else only the tool and the watchdog.
  // Returns 0, or the error number of a failed wait (ECHILD when the tool
  // was taken by someone else).
  int reapEnded();

  bool toolEnded() const { return toolEnded_; }
  int toolWaitStatus() const { return toolWaitStatus_; }
  bool watchdogEnded() const { return watchdogEnded_; }

  // Sends SIGKILL to every living child but the tool, and returns how many
  // children but the tool it found, zombies included. Only where orphans
  // come to this process (else its only other child is the watchdog); finds
  // nothing where /proc is missing or belongs to another PID namespace.
  int killOthers() const;

 private:
  void record(pid_t pid, int waitStatus);

  pid_t tool_;
  pid_t watchdog_;
  bool anyChild_;
  bool toolEnded_ = false;
  int toolWaitStatus_ = 0;
  bool watchdogEnded_;
};

// Makes this process the subreaper of its descendants: an orphan among
// them becomes its child instead of the init process's.
void adoptOrphans();

// Whether orphans can become this process's children: it is a subreaper,
// or the first process of its PID namespace.
bool receivesOrphans();

// Waits for the child `pid` to end, through interruptions by signals.
// Returns 0 with its wait status in `waitStatus`, or the error number.
int waitForChild(pid_t pid, int& waitStatus);
