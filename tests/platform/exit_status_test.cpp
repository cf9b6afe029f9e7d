/*
 * Checks how raw wait statuses are decoded and worded. Real children are forked, ended by an exit
 * code or a signal, and their statuses passed through ExitStatus::fromWaitStatus; statuses built
 * directly cover the wording without a process. The core dump case runs only where a core file can
 * appear, and the signal names are also checked on their own.
 */
#include "platform/exit_status.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/cores.h"
#include "support/temporary_directory.h"

namespace {

// A signal of 0 selects a normal exit with exitCode; any other value is raised in the child.
struct Ending {
  const char* description;
  int exitCode;  // used when signal is 0
  int signal;
  bool allowCore;
  bool success;
  std::string described;
};

// Starts a child that ends as told, from a scratch directory so a core file
// lands there, and returns its raw wait status.
int waitStatusOf(const Ending& ending, const std::string& directory) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit limit {};
    getrlimit(RLIMIT_CORE, &limit);
    // A process may raise its soft limit up to the hard limit without privileges, so allowing
    // cores means taking rlim_max; 0 keeps a core file from being written.
    limit.rlim_cur = ending.allowCore ? limit.rlim_max : 0;
    setrlimit(RLIMIT_CORE, &limit);
    if (chdir(directory.c_str()) != 0) _exit(120);
    if (ending.signal == 0) _exit(ending.exitCode);
    // Ignored and blocked signals are inherited through fork, so both are reset here; otherwise
    // raise() could return and leave the child alive. For SIGKILL the signal() call fails, which
    // does no harm because that signal can be neither ignored nor blocked.
    signal(ending.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ending.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(ending.signal);
    // Reached only if the signal did not end the child; the parent then sees a normal exit, and
    // the comparison of signal() fails.
    _exit(121);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// With a hard limit of 0 the child could not raise its soft limit, so no core could be expected
// from it.
bool coresAreFilesWithinLimit() {
  struct rlimit limit {};
  getrlimit(RLIMIT_CORE, &limit);
  return limit.rlim_max != 0 && coresAreFiles();
}

TEST(ExitStatus, DecodesHowARealChildEnded) {
  const Ending endings[] = {
      {"exit 0", 0, 0, false, true, "exit status 0"},
      {"exit 1", 1, 0, false, false, "exit status 1"},
      {"exit 255", 255, 0, false, false, "exit status 255"},
      {"killed", 0, SIGKILL, false, false, "signal: killed"},
      {"terminated", 0, SIGTERM, false, false, "signal: terminated"},
      {"hung up", 0, SIGHUP, false, false, "signal: hangup"},
      {"aborted, no core allowed", 0, SIGABRT, false, false, "signal: aborted"},
      {"a real-time signal", 0, SIGRTMIN + 1, false, false, "signal: signal " + std::to_string(SIGRTMIN + 1)},
  };
  TemporaryDirectory scratch;
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.description);
    ExitStatus status = ExitStatus::fromWaitStatus(waitStatusOf(ending, scratch.path()));
    EXPECT_EQ(status.success(), ending.success);
    EXPECT_EQ(status.signal(), ending.signal);
    // After a signal there is no exit code to compare; for a normal exit the check above has
    // already required signal() to be 0.
    if (ending.signal == 0) {
      EXPECT_EQ(status.code(), ending.exitCode);
    }
    EXPECT_FALSE(status.coreDumped());
    EXPECT_EQ(status.describe(), ending.described);
  }
}

TEST(ExitStatus, ReportsACoreDumpWhenTheSystemWroteOne) {
  if (!coresAreFilesWithinLimit()) GTEST_SKIP() << "this system does not write core files here";
  TemporaryDirectory scratch;
  Ending crash{"segmentation fault", 0, SIGSEGV, true, false, ""};
  ExitStatus status = ExitStatus::fromWaitStatus(waitStatusOf(crash, scratch.path()));
  EXPECT_TRUE(status.coreDumped());
  EXPECT_EQ(status.describe(), "signal: segmentation fault (core dumped)");
}

TEST(ExitStatus, DescribesMadeUpStatuses) {
  struct Case {
    ExitStatus status;
    bool success;
    std::string described;
  };
  const Case cases[] = {
      {ExitStatus(), true, "exit status 0"},
      {ExitStatus::exited(0), true, "exit status 0"},
      {ExitStatus::exited(42), false, "exit status 42"},
      {ExitStatus::signaled(SIGKILL, false), false, "signal: killed"},
      {ExitStatus::signaled(SIGSEGV, true), false, "signal: segmentation fault (core dumped)"},
      {ExitStatus::signaled(SIGQUIT, true), false, "signal: quit (core dumped)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.described);
    EXPECT_EQ(test.status.success(), test.success);
    EXPECT_EQ(test.status.describe(), test.described);
  }
}

// "Hangup" loses its capital, while "CPU time limit exceeded" and "I/O possible" keep theirs.
// Numbers without a name, whether 0, negative, too large or in the real-time range like 40, come
// out as "signal" and the number.
TEST(DescribeSignal, UsesThePlatformsWordingInLowerCaseButKeepsAcronyms) {
  struct Case {
    int signal;
    const char* described;
  };
  const Case cases[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGKILL, "killed"},
      {SIGSEGV, "segmentation fault"},
      {SIGTERM, "terminated"},
      {SIGABRT, "aborted"},
      {SIGPIPE, "broken pipe"},
      {SIGUSR1, "user defined signal 1"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGIO, "I/O possible"},
      {SIGURG, "urgent I/O condition"},
      {0, "signal 0"},
      {40, "signal 40"},
      {1000, "signal 1000"},
      {-1, "signal -1"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(describeSignal(test.signal), test.described) << test.signal;
  }
}

}  // namespace
