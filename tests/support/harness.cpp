#include "support/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/launch.h"

bool Outcome::exited() const { return !timedOut && WIFEXITED(waitStatus); }
int Outcome::exitCode() const { return exited() ? WEXITSTATUS(waitStatus) : -1; }
int Outcome::signal() const { return !timedOut && WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0; }

Outcome runWendrake(const Invocation& invocation, std::chrono::seconds limit) {
  int input[2];
  int output[2];
  int error[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) {
    throwSystemError("pipe2");
  }
  // A small input fits the pipe, so it can be written before the start.
  if (write(input[1], invocation.standardInput.data(), invocation.standardInput.size()) !=
      static_cast<ssize_t>(invocation.standardInput.size())) {
    throwSystemError("write");
  }
  close(input[1]);
  if (invocation.brokenStandardOutput) close(output[0]);
  if (invocation.brokenStandardError) close(error[0]);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = launchWendrake(invocation, {.standardInput = input[0], .standardOutput = output[1],
                                          .standardError = error[1]});
  close(input[0]);
  close(output[1]);
  close(error[1]);

  Outcome outcome;
  std::function<void()> tick;
  if (!invocation.signalsWhileRunning.empty()) {
    // Until wendrake is reaped its pid cannot name another process.
    tick = [&] {
      for (int number : invocation.signalsWhileRunning) kill(pid, number);
    };
  }
  bool finished = readOutputs(invocation.brokenStandardOutput ? -1 : output[0],
                              invocation.brokenStandardError ? -1 : error[0], outcome, start + limit,
                              invocation.standardErrorSink, tick);
  if (!finished) {
    kill(pid, SIGKILL);
    outcome.timedOut = true;
  }
  if (!invocation.brokenStandardOutput) close(output[0]);
  if (!invocation.brokenStandardError) close(error[0]);
  outcome.waitStatus = waitForEnd(pid);
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  return outcome;
}
