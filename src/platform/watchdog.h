#pragma once

#include <sys/types.h>

#include "platform/descriptor.h"

// The watchdog: a process that ends the tool's process group should the
// program die first.
//
// The tool starts in a session of its own, which makes it the leader of a
// new process group and leaves it without a controlling terminal. Why a
// group of its own: a signal to the program's whole group (a terminal's
// Ctrl-C, `kill -INT -PGID`) would otherwise reach the tool twice, once
// from the sender and once passed on by the program, and a tool that
// handles the first (cleaning up after Ctrl-C) would be hit again. In its
// own group the tool hears of a cancellation only from the program: once,
// and then SIGKILL for a second signal. Why a session: a tool in a
// background group of the program's terminal (`docker run -t`, `script`)
// that reads the terminal, as a password prompt does, would be stopped by
// the kernel, and the step would hang; without a terminal the read fails.
//
// The price: SIGKILL to the program's group no longer reaches the tool,
// and nothing would end it. So before the tool starts, a watchdog is
// forked into a session of its own (where no signal to the program's group
// and no terminal reaches it). It ignores the cancel signals, learns the
// tool's number through a "lifeline" pipe whose only write end the program
// holds, and blocks reading it. When the program dies, however it dies,
// the kernel closes that end, the watchdog reads end of file and sends
// SIGKILL to the tool's group: the tool and every process it started that
// stayed in the group. At the end of a run the program ends the watchdog
// itself first, so a normal end touches nothing. A process that left the
// group (a session of its own) cannot be found that way; after a
// cancellation the program ends those itself, as their subreaper
// (platform/supervisor.h).
//
// The group's number is the tool's pid. The kernel keeps it taken while
// the tool is unreaped or any process of its group lives; once the group is
// empty it could go to a new group leader only after every other number
// was handed out, and the group is signalled only until the run ends
// (within the 2 s grace after the tool's exit).
//
// Other threads may exist when the watchdog forks (nothing here rules them
// out), so the child makes only system calls until it exits.
class Watchdog {
 public:
  // Forks the watchdog. Without one (the fork failed) only the program's
  // death goes unnoticed.
  static Watchdog create();
  Watchdog() = default;
  ~Watchdog();
  Watchdog(Watchdog&& other) noexcept;
  Watchdog& operator=(Watchdog&&) = delete;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  pid_t pid() const { return watchdog_; }

  // Tells the watchdog the group to end: the tool's, once it has started.
  void guard(pid_t tool);

  // Sends `signal` to every process of the tool's group; after any signal
  // but SIGKILL also SIGCONT, so that a stopped tool (kill -STOP $$) acts
  // on it.
  static void signalGroup(int signal, pid_t tool);

  // Ends the watchdog without it touching the group, unless it has ended
  // (`ended`: it was reaped already).
  void dismiss(bool ended);

 private:
  pid_t watchdog_ = 0;
  Descriptor lifeline_;
};
