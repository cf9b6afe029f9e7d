#pragma once

#include <sys/types.h>

#include "platform/descriptor.h"

// The watchdog: the leader of the process group a tool runs in, which ends
// the group should the program die first.
//
// Why a group of its own: a signal to the program's whole group (a
// terminal's Ctrl-C, `kill -INT -PGID`) would otherwise reach the tool
// twice, once from the sender and once passed on by the program, and a
// tool that handles the first (cleaning up after Ctrl-C) would be hit
// again. In its own group the tool hears of a cancellation only from the
// program: once, and then SIGKILL for a second signal.
//
// The price: SIGKILL to the program's group no longer reaches the tool,
// and nothing would end it. So before the tool starts, a watchdog is
// forked into the new group as its leader. It ignores the cancel signals
// and blocks reading a "lifeline" pipe whose only write end the program
// holds. When the program dies, however it dies, the kernel closes that end,
// the watchdog reads end of file and sends SIGKILL to the group: the tool
// and every process it started that stayed in the group. At the end of a
// run the program ends the watchdog itself first, so a normal end touches
// nothing. A process that left the group (its own session) cannot be
// found that way; after a cancellation the program ends those itself, as
// their subreaper (platform/supervisor.h).
//
// Other threads may exist when the watchdog forks (nothing here rules them
// out), so the child makes only system calls until it exits.
class Watchdog {
 public:
  // Forks the watchdog. Without one (the fork failed) the tool leads a
  // group of its own and only the program's death goes unnoticed.
  static Watchdog create();
  Watchdog() = default;
  ~Watchdog();
  Watchdog(Watchdog&& other) noexcept;
  Watchdog& operator=(Watchdog&&) = delete;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The group to start the tool in: the watchdog's, or 0 for a new one
  // led by the tool.
  pid_t spawnGroup() const { return watchdog_; }
  pid_t pid() const { return watchdog_; }

  // Sends `signal` to every process of the group (the watchdog's, or the
  // tool's when there is none), and to the tool itself should it have left
  // the group; after any signal but SIGKILL also SIGCONT, so that a stopped
  // tool (kill -STOP, a terminal's SIGTTIN) acts on it. The caller makes
  // sure that the number still names this group: the watchdog or the tool,
  // members of it, are not reaped yet.
  void signal(int signal, pid_t tool, bool toolReaped) const;

  // Ends the watchdog without it touching the group, unless it has ended
  // (`ended`: it was reaped already).
  void dismiss(bool ended);

 private:
  pid_t watchdog_ = 0;
  Descriptor lifeline_;
};
