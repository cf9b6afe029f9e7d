#include "platform/helper_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/descriptor_range.h"
#include "platform/error_description.h"
#include "platform/signal_state.h"
#include "platform/supervisor.h"

namespace {

constexpr int kExecFailed = 127;
// In the child: where the end that reports a failed exec is kept.
constexpr int kExecReportFd = STDERR_FILENO + 1;

// In the forked child: system calls only, since the program may have other
// threads whose locks the child inherits held.
[[noreturn]] void startHelper(pid_t parent, const char* path, char* const* argv, int outputEnd, int reportEnd) {
  // Dies with the program; a program that died before this line is seen as
  // the changed parent.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent) _exit(kExecFailed);
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(outputEnd, STDOUT_FILENO) < 0 ||
      (reportEnd != kExecReportFd && dup3(reportEnd, kExecReportFd, O_CLOEXEC) < 0)) {
    _exit(kExecFailed);
  }
  closeDescriptorsFrom(kExecReportFd + 1);
  resetForTool();
  execv(path, argv);
  int error = errno;
  ssize_t ignored = write(kExecReportFd, &error, sizeof error);
  (void)ignored;
  _exit(kExecFailed);
}

// Reads `fd` to end of file into `into`; 0 or the error number.
int readAll(int fd, std::string& into) {
  char buffer[4096];
  while (true) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

Result<HelperRun> runHelperProgram(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto startFailure = [&](int error) {
    return tl::unexpected(Error("fork/exec " + path + ": " + describeErrno(error)));
  };
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return startFailure(errno);
  Descriptor outputRead(output[0]);
  Descriptor outputWrite(output[1]);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return startFailure(errno);
  Descriptor reportRead(report[0]);
  Descriptor reportWrite(report[1]);

  pid_t parent = getpid();
  pid_t pid = 0;
  int forkError = 0;
  {
    // So that no signal reaches the program's handlers in the child before
    // it has reset them.
    AllSignalsBlocked blocked;
    pid = _Fork();
    if (pid == 0) startHelper(parent, path.c_str(), argv.data(), outputWrite.get(), reportWrite.get());
    forkError = errno;
  }
  if (pid < 0) return startFailure(forkError);
  outputWrite.reset();
  reportWrite.reset();

  HelperRun run;
  std::string reportBytes;
  int readError = readAll(reportRead.get(), reportBytes);
  int execError = 0;
  bool execFailed = readError == 0 && reportBytes.size() == sizeof execError;
  if (!execFailed) readError = readError != 0 ? readError : readAll(outputRead.get(), run.output);
  int waitStatus = 0;
  if (int error = waitForChild(pid, waitStatus); error != 0) {
    return tl::unexpected(Error("wait: " + describeErrno(error)));
  }
  if (execFailed) {
    reportBytes.copy(reinterpret_cast<char*>(&execError), sizeof execError);
    return startFailure(execError);
  }
  if (readError != 0) return tl::unexpected(Error("reading output: " + describeErrno(readError)));
  run.status = ExitStatus::fromWaitStatus(waitStatus);
  return run;
}
