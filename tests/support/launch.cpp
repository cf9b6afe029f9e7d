/*
 * Forks and execs a program whose inherited state is fixed by an Invocation and LaunchOptions,
 * then drains its output and collects its wait status. Strings, pointer arrays and limits are all
 * built before the fork, so the child has little left to do but make system calls. The caller gets
 * a bare pid and should read the pipes before it calls waitForEnd, because a child blocked on a
 * full pipe does not end. Errors in the parent throw; the child can report its own only through
 * its exit status.
 */
#include "support/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

struct Limit {
  int resource;
  struct rlimit value;
};

// The limits the child sets, worked out before the fork: the child has
// the same limits as this process until it changes them.
std::vector<Limit> limitsFor(const Invocation& invocation) {
  std::vector<Limit> limits;
  if (invocation.coreLimit) {
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = *invocation.coreLimit;
    // setrlimit refuses a soft limit above the hard one, so a finite hard limit is raised along
    // with it: hard 0 and a request of 1000 give 1000 for both. Raising it takes privilege;
    // without that the child exits 126.
    if (core.rlim_max != RLIM_INFINITY && core.rlim_cur > core.rlim_max) core.rlim_max = core.rlim_cur;
    limits.push_back({RLIMIT_CORE, core});
  }
  if (invocation.addressSpaceLimit) {
    limits.push_back({RLIMIT_AS, {*invocation.addressSpaceLimit, *invocation.addressSpaceLimit}});
  }
  if (invocation.fileSizeLimit) {
    struct rlimit size {};
    getrlimit(RLIMIT_FSIZE, &size);
    // The hard limit stays as inherited, so a request above it makes setrlimit fail in the child.
    size.rlim_cur = *invocation.fileSizeLimit;
    limits.push_back({RLIMIT_FSIZE, size});
  }
  if (invocation.stackLimit) {
    struct rlimit stack {};
    getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = *invocation.stackLimit;
    limits.push_back({RLIMIT_STACK, stack});
  }
  return limits;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null
// pointer is the end mark execve looks for.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void becomeWendrake(const Invocation& invocation, const LaunchOptions& options,
                                 const std::vector<Limit>& limits, const std::string& cgroupProcs,
                                 const char* program, char* const* argv, char* const* envp) {
  const int wanted[3] = {options.standardInput, options.standardOutput, options.standardError};
  int null = -1;
  for (int fd = 0; fd < 3; ++fd) {
    int source = wanted[fd];
    if (source < 0) {
      // Opened at most once and shared by the streams that were given no descriptor.
      if (null < 0) null = open("/dev/null", O_RDWR);
      source = null;
    }
    // A copy made by dup2 does not carry close-on-exec, so pipes created with O_CLOEXEC still
    // reach the program as its standard streams.
    if (source < 0 || dup2(source, fd) < 0) _exit(126);
  }
  if (invocation.closedStandardOutput) close(STDOUT_FILENO);
  if (invocation.closedStandardError) close(STDERR_FILENO);
  // Relative paths used from here on, the program's included, are resolved against the work
  // directory.
  if (chdir(invocation.workDirectory.c_str()) != 0) _exit(126);
  if (invocation.leakDescriptor) {
    int leaked = open("/dev/null", O_RDONLY);
    int ends[2];
    if (leaked < 0 || dup2(leaked, 7) < 0 || pipe(ends) != 0 || dup2(ends[1], 8) < 0) _exit(126);
  }
  for (const Limit& limit : limits) {
    if (setrlimit(limit.resource, &limit.value) != 0) _exit(126);
  }
  if (!cgroupProcs.empty()) {
    int procs = open(cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
    // Writing 0 moves the writing process itself, so the program is in the cgroup from its first
    // instruction.
    if (procs < 0 || write(procs, "0", 1) != 1) _exit(126);
    close(procs);
  }
  if (options.ownGroup) setpgid(0, 0);
  if (!options.controllingTerminal.empty()) {
    int terminal = -1;
    // setsid fails for a process group leader, so combining ownGroup with a controlling terminal
    // ends in exit 126. TIOCSCTTY in turn needs the session leadership that setsid gives.
    if (setsid() < 0 || (terminal = open(options.controllingTerminal.c_str(), O_RDWR)) < 0 ||
        ioctl(terminal, TIOCSCTTY, 0) != 0) {
      _exit(126);
    }
    close(terminal);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across execve, so they are reset explicitly. The calls for
  // SIGKILL and SIGSTOP fail, which does no harm.
  for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  if (invocation.disturbSignals) {
    for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGCHLD}) signal(number, SIG_IGN);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGUSR1);
  }
  // The mask survives execve too. It is set after the dispositions, so a pending signal that this
  // unblocks meets the new ones.
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execve(program, argv, envp);
  // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

}  // namespace

pid_t launchWendrake(const Invocation& invocation, const LaunchOptions& options) {
  std::vector<std::string> arguments = options.through;
  // With `through` = {"/usr/bin/unshare", "--fork"} the vector is unshare, --fork, argument 0,
  // then the arguments, so argument 0 is what the wrapper is told to start. Without a wrapper it
  // only changes argv[0]; the file executed is still WENDRAKE_BINARY.
  arguments.push_back(invocation.argument0.empty() ? WENDRAKE_BINARY : invocation.argument0);
  arguments.insert(arguments.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<std::string> environment;
  for (const auto& [name, value] : invocation.environment) environment.push_back(name + "=" + value);
  // Taken once both vectors are complete, since further insertions could move the strings.
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);
  std::vector<Limit> limits = limitsFor(invocation);
  const char* program = options.through.empty() ? WENDRAKE_BINARY : options.through.front().c_str();
  const std::string cgroupProcs = invocation.cgroup.empty() ? "" : invocation.cgroup + "/cgroup.procs";

  pid_t pid = fork();
  if (pid < 0) throwSystemError("fork");
  if (pid == 0) becomeWendrake(invocation, options, limits, cgroupProcs, program, argv.data(), envp.data());
  // Also here, so the group exists before the test signals it.
  if (options.ownGroup) setpgid(pid, pid);
  return pid;
}

bool readOutputs(int output, int error, Outcome& outcome, std::chrono::steady_clock::time_point deadline,
                 const std::function<void(std::string_view)>& errorSink, const std::function<void()>& tick) {
  struct pollfd watched[2] = {{output, POLLIN, 0}, {error, POLLIN, 0}};
  std::string* targets[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 0;
  // poll skips negative descriptors, so a stream passed as -1 is neither watched nor counted.
  for (const auto& entry : watched) open += entry.fd >= 0 ? 1 : 0;
  char buffer[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as past the deadline.
    if (left.count() <= 0) return false;
    int ready = poll(watched, 2, tick ? 1 : static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throwSystemError("poll");
    if (tick) tick();
    for (int i = 0; i < 2; ++i) {
      // A nonzero revents includes a hang-up without data, which must reach read so that its 0
      // marks the end.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t count = read(watched[i].fd, buffer, sizeof buffer);
      if (count > 0 && i == 1 && errorSink) {
        errorSink(std::string_view(buffer, static_cast<std::size_t>(count)));
      } else if (count > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        // End of file and read errors other than EINTR both retire the stream. The descriptor
        // itself stays open; closing it is up to the caller.
        watched[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

int waitForEnd(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throwSystemError("waitpid");
  }
  return status;
}

// errno is read here, so call this before anything else can change it.
void throwSystemError(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }
