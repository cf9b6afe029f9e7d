#include "support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void launch(const Invocation& invocation, int input, int output, int error,
                         char* const* argv, char* const* envp) {
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(error, STDERR_FILENO) < 0) {
    _exit(126);
  }
  if (invocation.closedStandardOutput) close(STDOUT_FILENO);
  if (invocation.closedStandardError) close(STDERR_FILENO);
  if (chdir(invocation.workDirectory.c_str()) != 0) _exit(126);
  if (invocation.leakDescriptor) {
    int null = open("/dev/null", O_RDONLY);
    int ends[2];
    if (null < 0 || dup2(null, 7) < 0 || pipe(ends) != 0 || dup2(ends[1], 8) < 0) _exit(126);
  }
  if (invocation.coreLimit) {
    struct rlimit limit {};
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = *invocation.coreLimit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_max = limit.rlim_cur;
    if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(126);
  }
  if (invocation.addressSpaceLimit) {
    struct rlimit limit = {*invocation.addressSpaceLimit, *invocation.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (invocation.disturbSignals) {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
  execve(WENDRAKE_BINARY, argv, envp);
  _exit(127);
}

// Reads both pipes to their ends, or until the deadline. Meanwhile sends
// the invocation's signals to `pid` about every millisecond.
bool collect(const Invocation& invocation, pid_t pid, int output, int error, Outcome& outcome,
             std::chrono::steady_clock::time_point deadline) {
  struct pollfd watched[2] = {{output, POLLIN, 0}, {error, POLLIN, 0}};
  std::string* targets[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 0;
  for (const auto& entry : watched) open += entry.fd >= 0 ? 1 : 0;
  char buffer[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    bool signalling = !invocation.signalsWhileRunning.empty();
    int ready = poll(watched, 2, signalling ? 1 : static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) fail("poll");
    // Until wendrake is reaped its pid cannot name another process.
    for (int number : invocation.signalsWhileRunning) kill(pid, number);
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t count = read(watched[i].fd, buffer, sizeof buffer);
      if (count > 0 && i == 1 && invocation.standardErrorSink) {
        invocation.standardErrorSink(std::string_view(buffer, static_cast<std::size_t>(count)));
      } else if (count > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        watched[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

bool Outcome::exited() const { return !timedOut && WIFEXITED(waitStatus); }
int Outcome::exitCode() const { return exited() ? WEXITSTATUS(waitStatus) : -1; }
int Outcome::signal() const { return !timedOut && WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0; }

Outcome runWendrake(const Invocation& invocation, std::chrono::seconds limit) {
  std::vector<std::string> argumentStorage = {invocation.argument0.empty() ? WENDRAKE_BINARY : invocation.argument0};
  argumentStorage.insert(argumentStorage.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<std::string> environmentStorage;
  for (const auto& [name, value] : invocation.environment) environmentStorage.push_back(name + "=" + value);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& argument : argumentStorage) argv.push_back(argument.data());
  for (auto& entry : environmentStorage) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int input[2];
  int output[2];
  int error[2];
  makePipe(input);
  makePipe(output);
  makePipe(error);
  // A small input fits the pipe, so it can be written before the start.
  if (write(input[1], invocation.standardInput.data(), invocation.standardInput.size()) !=
      static_cast<ssize_t>(invocation.standardInput.size())) {
    fail("write");
  }
  close(input[1]);
  if (invocation.brokenStandardOutput) close(output[0]);
  if (invocation.brokenStandardError) close(error[0]);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) launch(invocation, input[0], output[1], error[1], argv.data(), envp.data());
  close(input[0]);
  close(output[1]);
  close(error[1]);

  Outcome outcome;
  bool finished = collect(invocation, pid, invocation.brokenStandardOutput ? -1 : output[0],
                          invocation.brokenStandardError ? -1 : error[0], outcome, start + limit);
  if (!finished) {
    kill(pid, SIGKILL);
    outcome.timedOut = true;
  }
  if (!invocation.brokenStandardOutput) close(output[0]);
  if (!invocation.brokenStandardError) close(error[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  outcome.waitStatus = status;
  return outcome;
}
