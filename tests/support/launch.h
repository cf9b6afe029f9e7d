#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

// The one place the tests start the built wendrake: every starter (the
// harness, the background starter, tests that hand it descriptors of their
// own) goes through launchWendrake, so a child is set up the same way
// whoever asks for it.

// How the child is wired up beyond what the Invocation says.
struct LaunchOptions {
  // Put on descriptors 0, 1 and 2; -1 is the null device.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // In a process group of its own, so that the test can signal the whole
  // group without signalling itself.
  bool ownGroup = false;
  // The path of a terminal (a pseudo-terminal's other end) that becomes
  // wendrake's controlling terminal, with wendrake leading a session and
  // the terminal's foreground group, as under `docker run -t` or `script`.
  // Its standard streams stay as given.
  std::string controllingTerminal = {};
  // A program that starts wendrake for it, such as unshare: its path
  // first, then its arguments; wendrake's argument vector follows them.
  std::vector<std::string> through = {};
};

// Forks and execs wendrake as `invocation` says: argument 0, arguments,
// exactly its environment, its working directory, the limits and the
// inherited descriptors and signal state it asks for. Signal dispositions
// and the mask start at their defaults whatever the test process has. A
// child whose setup fails exits 126, one whose exec fails 127. Throws when
// it cannot fork.
pid_t launchWendrake(const Invocation& invocation, const LaunchOptions& options = {});

// Reads `output` and `error` (-1: not read) into the outcome until both
// reach their ends; false when `deadline` passes first. Standard error goes
// to `errorSink` instead when one is given. With `tick` the wait is cut
// into steps of about a millisecond and `tick` runs after every one.
bool readOutputs(int output, int error, Outcome& outcome, std::chrono::steady_clock::time_point deadline,
                 const std::function<void(std::string_view)>& errorSink = {},
                 const std::function<void()>& tick = {});

// Waits for `pid` to end and returns its wait status.
int waitForEnd(pid_t pid);

// Throws what failed with the text of errno, which fails the test.
[[noreturn]] void throwSystemError(const char* what);
