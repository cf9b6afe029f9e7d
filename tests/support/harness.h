#pragma once

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temporary_directory.h"

// Runs the built wendrake the way a CI system would: in a working directory
// of its own, with exactly the environment given, and with its output
// captured. Argument 0 may name another program, as for a renamed copy.
// The launch can also set up the state a CI runner might leave behind (an
// inherited descriptor, ignored or blocked signals, resource limits, a
// closed output pipe or descriptor), so the tests can check what reaches
// the tools, and it can send signals while wendrake runs. Every way of
// starting wendrake in the tests (support/launch.h) honours these.
struct Invocation {
  std::string argument0;                   // empty: the program's own path
  std::vector<std::string> arguments;      // after argument 0
  std::map<std::string, std::string> environment;
  std::string workDirectory;
  std::string standardInput;               // fed through a pipe
  bool leakDescriptor = false;             // fds 7 and 8 open without close-on-exec
  bool disturbSignals = false;             // SIGINT/SIGQUIT/SIGHUP/SIGCHLD ignored, SIGTERM/SIGUSR1 blocked
  std::optional<rlim_t> coreLimit;         // RLIMIT_CORE soft limit
  std::optional<rlim_t> addressSpaceLimit; // RLIMIT_AS, soft and hard
  std::optional<rlim_t> fileSizeLimit;     // RLIMIT_FSIZE soft limit (ulimit -f)
  std::optional<rlim_t> stackLimit;        // RLIMIT_STACK soft limit (ulimit -s)
  std::string cgroup;                      // a cgroup directory to join, empty for none
  bool brokenStandardOutput = false;       // stdout a pipe nobody reads
  bool brokenStandardError = false;        // stderr a pipe nobody reads
  bool closedStandardOutput = false;       // fd 1 not open at all
  bool closedStandardError = false;        // fd 2 not open at all
  std::vector<int> signalsWhileRunning;    // sent to wendrake again and again until it ends
  // Takes standard error as it arrives instead of Outcome::standardError,
  // for outputs too large to hold in the test.
  std::function<void(std::string_view)> standardErrorSink;
};

struct Outcome {
  std::string standardOutput;
  std::string standardError;
  int waitStatus = 0;
  bool timedOut = false;
  std::chrono::steady_clock::duration elapsed{};

  bool exited() const;
  int exitCode() const;  // -1 unless exited()
  int signal() const;    // 0 unless killed by a signal
};

// Starts wendrake and waits for it, at most `limit`; kills it beyond that.
Outcome runWendrake(const Invocation& invocation,
                    std::chrono::seconds limit = std::chrono::seconds(60));
