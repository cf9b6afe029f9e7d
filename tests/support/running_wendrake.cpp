#include "support/running_wendrake.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

std::string unsharePath() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void launch(const char* program, char* const* argv, char* const* envp, const char* directory,
                         int output, int error, bool ownGroup) {
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(error, STDERR_FILENO) < 0 || chdir(directory) != 0) {
    _exit(126);
  }
  struct rlimit core {};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  if (ownGroup) setpgid(0, 0);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) sigaction(number, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, argv, envp);
  _exit(127);
}

struct ProcessState {
  pid_t parent = 0;
  char state = 0;
};

bool readState(const std::string& pid, ProcessState& result) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return false;
  result.state = stat[close + 2];
  result.parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  return true;
}

}  // namespace

RunningWendrake::RunningWendrake(const Invocation& invocation, StartMode mode)
    : ownGroup_(mode.ownGroup), containerInit_(mode.containerInit) {
  std::vector<std::string> argumentStorage;
  std::string program = WENDRAKE_BINARY;
  if (containerInit_) {
    program = unsharePath();
    if (program.empty()) throw std::runtime_error("unshare is not installed");
    argumentStorage = {"unshare", "--fork", "--pid", "--mount-proc"};
  }
  argumentStorage.push_back(WENDRAKE_BINARY);
  argumentStorage.insert(argumentStorage.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<std::string> environmentStorage;
  for (const auto& [name, value] : invocation.environment) environmentStorage.push_back(name + "=" + value);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& argument : argumentStorage) argv.push_back(argument.data());
  for (auto& entry : environmentStorage) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int output[2];
  int error[2];
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) fail("pipe2");
  since_ = Clock::now();
  started_ = fork();
  if (started_ < 0) fail("fork");
  if (started_ == 0) {
    launch(program.c_str(), argv.data(), envp.data(), invocation.workDirectory.c_str(), output[1], error[1],
           ownGroup_);
  }
  // Also here, so the group exists before the test signals it.
  if (ownGroup_) setpgid(started_, started_);
  close(output[1]);
  close(error[1]);
  output_ = output[0];
  error_ = error[0];
  if (!containerInit_) wendrake_ = started_;
}

RunningWendrake::~RunningWendrake() {
  if (!reaped_) {
    kill(ownGroup_ ? -started_ : started_, SIGKILL);
    if (wendrake_ > 0 && wendrake_ != started_) kill(wendrake_, SIGKILL);
    int status = 0;
    while (waitpid(started_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) close(output_);
  if (error_ >= 0) close(error_);
}

pid_t RunningWendrake::pid() {
  if (wendrake_ > 0) return wendrake_;
  // unshare forks wendrake's process and waits for it.
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    for (const ChildProcess& child : childrenOf(started_)) {
      wendrake_ = child.pid;
      return wendrake_;
    }
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

void RunningWendrake::signal(int number) {
  pid_t target = pid();
  if (target > 0) kill(target, number);
  since_ = Clock::now();
}

void RunningWendrake::signalGroup(int number) {
  kill(-started_, number);
  since_ = Clock::now();
}

bool RunningWendrake::running() {
  if (reaped_) return false;
  pid_t target = pid();
  return target > 0 && isRunning(target);
}

bool RunningWendrake::waitForStandardError(std::chrono::milliseconds limit) {
  struct pollfd watched = {error_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&watched, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Outcome RunningWendrake::finish(std::chrono::seconds limit) {
  Outcome outcome;
  auto deadline = Clock::now() + limit;
  struct pollfd watched[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  std::string* targets[2] = {&outcome.standardOutput, &outcome.standardError};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      kill(ownGroup_ ? -started_ : started_, SIGKILL);
      break;
    }
    int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) fail("poll");
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t count = read(watched[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        watched[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(started_, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  outcome.elapsed = Clock::now() - since_;
  outcome.waitStatus = status;
  reaped_ = true;
  return outcome;
}

bool containerInitsWork(std::string& reason) {
  static int works = -1;
  static std::string why;
  if (works < 0) {
    std::string unshare = unsharePath();
    if (unshare.empty()) {
      works = 0;
      why = "unshare is not installed";
    } else {
      std::string command = unshare + " --fork --pid --mount-proc true 2>&1";
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[512];
      std::string said;
      for (std::size_t count; pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        said.append(buffer, count);
      }
      int status = pipe == nullptr ? -1 : pclose(pipe);
      works = status == 0 ? 1 : 0;
      why = "unshare --fork --pid --mount-proc was refused: " + said;
    }
  }
  reason = why;
  return works == 1;
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!fileExists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool isRunning(pid_t pid) {
  ProcessState state;
  return readState(std::to_string(pid), state) && state.state != 'Z' && state.state != 'X';
}

pid_t firstRunning(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (isRunning(pid)) return pid;
  }
  return 0;
}

bool waitUntilNoneRuns(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (firstRunning(pids) != 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<ChildProcess> childrenOf(pid_t parent) {
  std::vector<ChildProcess> children;
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return children;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ProcessState state;
    if (readState(entry->d_name, state) && state.parent == parent) {
      children.push_back({static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), state.state});
    }
  }
  closedir(directory);
  return children;
}

std::vector<pid_t> pidsIn(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}
