#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/harness.h"

// How a background wendrake is started.
struct StartMode {
  // In a process group of its own, so that the test can signal the whole
  // group (as a terminal does) without signalling itself.
  bool ownGroup = false;
  // As the first process of a new PID namespace, the way a container
  // without an init runs it: unshare --fork --pid --mount-proc.
  bool containerInit = false;
  // Directories such as /proc or /dev replaced by empty ones (tmpfs mounts
  // in a mount namespace of wendrake's own), as in a sandbox or a container
  // that mounted none.
  std::vector<std::string> emptied = {};
  // System calls refused, as "CALL=ERRNO" words for support/deny_calls.cpp,
  // as a sandbox's profile refuses them.
  std::vector<std::string> denied = {};
  // With a pseudo-terminal as its controlling terminal, as under
  // `docker run -t` or `script`; nobody types on it.
  bool terminal = false;
};

// wendrake started in the background, for tests that act on it while it
// runs: signal it (or its group) at a chosen moment, look at its children,
// then collect what it wrote. Its core dumps are off, so a tool that ends
// by SIGQUIT is reported without " (core dumped)". Whatever still runs when
// the object goes is killed.
class RunningWendrake {
 public:
  RunningWendrake(const Invocation& invocation, StartMode mode);
  ~RunningWendrake();
  RunningWendrake(const RunningWendrake&) = delete;
  RunningWendrake& operator=(const RunningWendrake&) = delete;

  // wendrake's pid as this process sees it (for a container init, the
  // child of unshare); 0 when it cannot be found within a few seconds.
  pid_t pid();
  void signal(int number);       // to wendrake
  void signalGroup(int number);  // to its process group (StartMode::ownGroup)
  // Whether wendrake is still running (not yet ended).
  bool running();

  // Waits until wendrake has written something to its standard error,
  // without reading it; false after `limit`.
  bool waitForStandardError(std::chrono::milliseconds limit);

  // Reads both streams to their ends and waits for the end, at most
  // `limit`. Outcome::elapsed counts from the last signal sent, or from
  // the start when none was.
  Outcome finish(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t started_ = 0;  // wendrake, or unshare for a container init
  pid_t wendrake_ = 0;
  bool ownGroup_ = false;
  bool containerInit_ = false;
  bool reaped_ = false;
  int output_ = -1;
  int error_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's controlling end
  std::chrono::steady_clock::time_point since_;
};

// Whether this system lets the tests start a process as the first of a new
// PID namespace; otherwise `reason` says why not.
bool containerInitsWork(std::string& reason);

// Waits until `path` exists; false after `limit`.
bool waitForFile(const std::string& path, std::chrono::milliseconds limit);

// Whether `pid` names a process that has not ended (zombies have ended).
bool isRunning(pid_t pid);
// The first of `pids` that is still running, or 0 when none is.
pid_t firstRunning(const std::vector<pid_t>& pids);
// Waits until none of `pids` runs; false after `limit`.
bool waitUntilNoneRuns(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

// The children of `parent` and their states ('S', 'R', 'Z', ...), from /proc.
struct ChildProcess {
  pid_t pid;
  char state;
};
std::vector<ChildProcess> childrenOf(pid_t parent);

// Pids written as decimal numbers separated by blanks.
std::vector<pid_t> pidsIn(const std::string& text);
