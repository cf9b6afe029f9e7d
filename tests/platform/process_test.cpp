#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temporary_directory.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The fake tool reads its orders from FAKE_TOOL_* when started as "tool".
tl::expected<CapturedRun, Error> runTool(const EnvironmentOverrides& orders, const Strings& arguments = {"tool"}) {
  return runCaptured(FAKE_TOOL, arguments, orders);
}

std::string outputText(const CaptureBuffer& output) {
  std::string text;
  for (std::string_view piece : output.pieces()) text.append(piece);
  return text;
}

TEST(RunCaptured, JoinsBothOutputStreamsInTheOrderWritten) {
  auto run = runTool({{"FAKE_TOOL_WRITE_1", "1:one "},
                      {"FAKE_TOOL_WRITE_2", "2:two "},
                      {"FAKE_TOOL_WRITE_3", "1:three"},
                      {"FAKE_TOOL_WRITE_4", "2:\n"}});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(outputText(run->output), "one two three\n");
  EXPECT_TRUE(run->status.success());
}

TEST(RunCaptured, ReportsHowTheToolEnded) {
  struct Case {
    EnvironmentOverrides orders;
    bool success;
    std::string described;
  };
  const Case cases[] = {
      {{}, true, "exit status 0"},
      {{{"FAKE_TOOL_EXIT", "3"}}, false, "exit status 3"},
      {{{"FAKE_TOOL_EXIT", "255"}}, false, "exit status 255"},
      {{{"FAKE_TOOL_SIGNAL", "9"}}, false, "signal: killed"},
      {{{"FAKE_TOOL_SIGNAL", "15"}}, false, "signal: terminated"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.described);
    auto run = runTool(test.orders);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(run->status.success(), test.success);
    EXPECT_EQ(run->status.describe(), test.described);
  }
}

TEST(RunCaptured, HandsTheArgumentVectorOverUnchanged) {
  TemporaryDirectory scratch;
  const Strings arguments = {"tool", "", "a b", "dist/*", "$HOME", "'quoted'", "-", "--x=y", "\xff"};
  auto run = runTool({{"FAKE_TOOL_RECORD", scratch.path()}}, arguments);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(splitAtNul(readWholeFile(scratch.path() + "/tool.argv")), arguments);
}

// Replaces the process environment for one scope with exactly `entries`.
class FixedEnvironment {
 public:
  explicit FixedEnvironment(Strings entries) : entries_(std::move(entries)), saved_(environ) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    environ = pointers_.data();
  }
  ~FixedEnvironment() { environ = saved_; }
  FixedEnvironment(const FixedEnvironment&) = delete;
  FixedEnvironment& operator=(const FixedEnvironment&) = delete;

 private:
  Strings entries_;
  std::vector<char*> pointers_;
  char** saved_;
};

TEST(RunCaptured, GivesTheToolTheInheritedEnvironmentWithTheOverridesOnTop) {
  struct Case {
    const char* description;
    Strings inherited;
    EnvironmentOverrides overrides;
    Strings expected;
  };
  const Case cases[] = {
      {"inherited whole and in order", {"A=1", "B=", "C=x=y"}, {}, {"A=1", "B=", "C=x=y"}},
      {"an override replaces the variable where it stood", {"A=1", "B=2", "C=3"}, {{"B", "new"}},
       {"A=1", "B=new", "C=3"}},
      {"an override of an absent variable is added at the end", {"A=1"}, {{"Z", "z"}}, {"A=1", "Z=z"}},
      {"an empty override value is still set", {"A=1", "P=old"}, {{"P", ""}}, {"A=1", "P="}},
      {"later duplicates of an overridden variable go", {"D=1", "A=a", "D=2"}, {{"D", "x"}}, {"D=x", "A=a"}},
      {"a longer name with the same start is another variable", {"DUPLICATE=keep", "DUP"}, {{"DUP", "set"}},
       {"DUPLICATE=keep", "DUP", "DUP=set"}},
      {"several overrides, in order", {"A=1"}, {{"B", "2"}, {"A", "3"}}, {"A=3", "B=2"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory scratch;
    // The recording order travels in the inherited environment, first.
    std::string recordEntry = "FAKE_TOOL_RECORD=" + scratch.path();
    Strings inherited = {recordEntry};
    inherited.insert(inherited.end(), test.inherited.begin(), test.inherited.end());
    Strings expected = {recordEntry};
    expected.insert(expected.end(), test.expected.begin(), test.expected.end());
    tl::expected<CapturedRun, Error> run = tl::unexpected(Error("not run"));
    {
      FixedEnvironment environment(inherited);
      run = runTool(test.overrides);
    }
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(splitAtNul(readWholeFile(scratch.path() + "/tool.env")), expected);
  }
}

TEST(RunCaptured, FailsWithoutStartingAnythingWhenTheSystemRefuses) {
  TemporaryDirectory scratch;
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {scratch.path() + "/missing", "no such file or directory"},
      {scratch.path(), "permission denied"},
      {scratch.file("no-exec", "#!/bin/sh\n", 0644), "permission denied"},
      {scratch.file("garbage", "not a program\n", 0755), "exec format error"},
      {scratch.file("empty", "", 0755), "exec format error"},
      {scratch.file("bad-interpreter", "#!/nonexistent/interpreter\n", 0755), "no such file or directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    auto run = runCaptured(test.path, {"tool"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "fork/exec " + test.path + ": " + test.message);
  }
}

// Puts a pipe holding `text` on standard input for one scope.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(const std::string& text) : saved_(dup(STDIN_FILENO)) {
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "cannot set up standard input";
    }
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }
  ~StandardInputFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int saved_;
};

TEST(RunCaptured, StartsTheToolWithTheNullDeviceAsInputAndNoOtherDescriptors) {
  TemporaryDirectory scratch;
  int stray = open("/dev/null", O_RDONLY);  // inherited without close-on-exec
  ASSERT_GE(stray, 3);
  tl::expected<CapturedRun, Error> run = tl::unexpected(Error("not run"));
  {
    StandardInputFrom input("meant for the test only\n");
    run = runTool({{"FAKE_TOOL_RECORD", scratch.path()}});
  }
  close(stray);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(readWholeFile(scratch.path() + "/tool.stdin"), "eof");
  EXPECT_EQ(readWholeFile(scratch.path() + "/tool.stdin_device"), "null");
  EXPECT_EQ(readWholeFile(scratch.path() + "/tool.fds"), "0 1 2");
}

// Ignores and blocks a few signals for one scope, as a CI runner might.
class DisturbedSignals {
 public:
  DisturbedSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &savedHup_);
    sigaction(SIGPIPE, &ignore, &savedPipe_);
    // Ignored, SIGCHLD would have the kernel discard the tool's status.
    sigaction(SIGCHLD, &ignore, &savedChild_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &savedMask_);
  }
  ~DisturbedSignals() {
    sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    sigaction(SIGHUP, &savedHup_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
    sigaction(SIGCHLD, &savedChild_, nullptr);
  }
  DisturbedSignals(const DisturbedSignals&) = delete;
  DisturbedSignals& operator=(const DisturbedSignals&) = delete;

 private:
  struct sigaction savedHup_ {};
  struct sigaction savedPipe_ {};
  struct sigaction savedChild_ {};
  sigset_t savedMask_{};
};

TEST(RunCaptured, StartsTheToolWithDefaultSignalDispositionsAndAnEmptyMask) {
  TemporaryDirectory scratch;
  tl::expected<CapturedRun, Error> run = tl::unexpected(Error("not run"));
  {
    DisturbedSignals disturbed;
    run = runTool({{"FAKE_TOOL_RECORD", scratch.path()}});
  }
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->status.describe();
  EXPECT_EQ(readWholeFile(scratch.path() + "/tool.signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

bool holdsPattern(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<char>('a' + i % 26)) return false;
  }
  return true;
}

TEST(RunCaptured, CapturesOutputFarLargerThanThePipe) {
  constexpr std::size_t kSize = (64u << 20) + 3;
  auto run = runTool({{"FAKE_TOOL_FILL", std::to_string(kSize)}});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->status.success());
  ASSERT_EQ(run->output.received(), kSize);
  EXPECT_TRUE(holdsPattern(outputText(run->output)));
}

TEST(RunCaptured, CapturesEveryByteWhateverTheSizeOfTheWrites) {
  struct Case {
    std::size_t chunk;
    std::size_t size;
  };
  // Around the size below which the loop pauses before reading again, and
  // far on either side of it.
  const Case cases[] = {
      {1, 200000}, {80, (8u << 20) + 3}, {4095, 4u << 20}, {4096, 4u << 20}, {4097, 4u << 20},
      {65536, 16u << 20}, {1u << 20, (16u << 20) + 5},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE("writes of " + std::to_string(test.chunk));
    auto run = runTool({{"FAKE_TOOL_FILL", std::to_string(test.size)},
                        {"FAKE_TOOL_FILL_CHUNK", std::to_string(test.chunk)}});
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_TRUE(run->status.success());
    ASSERT_EQ(run->output.received(), test.size);
    EXPECT_TRUE(holdsPattern(outputText(run->output)));
  }
}

TEST(RunCaptured, WaitsForAToolThatClosedItsOutputButRunsOn) {
  auto start = std::chrono::steady_clock::now();
  auto run = runTool({{"FAKE_TOOL_WRITE_1", "1:bye\n"},
                      {"FAKE_TOOL_CLOSE_OUTPUT", "1"},
                      {"FAKE_TOOL_SLEEP_MS", "300"},
                      {"FAKE_TOOL_EXIT", "5"}});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(outputText(run->output), "bye\n");
  EXPECT_EQ(run->status.describe(), "exit status 5");
  EXPECT_GE(elapsed, 300ms);
}

struct LeftoverCase {
  const char* description;
  EnvironmentOverrides orders;
  std::string output;
  std::chrono::milliseconds atLeast;
};

const LeftoverCase kLeftoverCases[] = {
    {"a child that writes and lets go keeps its bytes",
     {{"FAKE_TOOL_BACKGROUND_DELAY_MS", "300"}, {"FAKE_TOOL_BACKGROUND_WRITE", "late\n"},
      {"FAKE_TOOL_BACKGROUND_HOLD_MS", "300"}},
     "early\nlate\n",
     300ms},
    {"a child that writes and holds on: bytes of the grace period are kept",
     {{"FAKE_TOOL_BACKGROUND_DELAY_MS", "300"}, {"FAKE_TOOL_BACKGROUND_WRITE", "late\n"},
      {"FAKE_TOOL_BACKGROUND_HOLD_MS", "60000"}},
     "early\nlate\n",
     1500ms},
    {"a child that writes after the grace period: its bytes are lost",
     {{"FAKE_TOOL_BACKGROUND_DELAY_MS", "6000"}, {"FAKE_TOOL_BACKGROUND_WRITE", "too late\n"},
      {"FAKE_TOOL_BACKGROUND_HOLD_MS", "60000"}},
     "early\n",
     1500ms},
};

// Runs each leftover case and checks the run ends within the grace period.
void expectLeftoversHandled() {
  for (const LeftoverCase& test : kLeftoverCases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory scratch;
    EnvironmentOverrides orders = test.orders;
    orders.emplace_back("FAKE_TOOL_WRITE_1", "1:early\n");
    orders.emplace_back("FAKE_TOOL_RECORD", scratch.path());
    auto start = std::chrono::steady_clock::now();
    auto run = runTool(orders);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string pidFile = scratch.path() + "/tool.background_pid";
    if (fileExists(pidFile)) kill(std::stoi(readWholeFile(pidFile)), SIGKILL);

    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(outputText(run->output), test.output);
    EXPECT_GE(elapsed, test.atLeast);
    EXPECT_LT(elapsed, 5s);
  }
}

TEST(RunCaptured, EndsSoonAfterTheToolExitsWhenALeftoverChildHoldsThePipe) { expectLeftoversHandled(); }

// Makes pidfd_open fail with ENOSYS in this process and its children, as
// on a kernel older than 5.3. Irreversible: only for a forked child.
bool refusePidfds() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         syscall(SYS_pidfd_open, getpid(), 0) == -1 && errno == ENOSYS;
}

TEST(RunCaptured, NoticesTheToolsExitWithoutAPidfdToo) {
  struct Case {
    EnvironmentOverrides orders;
    std::string expected;  // status, NUL, output, NUL
  };
  auto expect = [](const std::string& status, const std::string& output) {
    return status + '\0' + output + '\0';
  };
  const Case cases[] = {
      {{{"FAKE_TOOL_WRITE_1", "1:fine\n"}}, expect("exit status 0", "fine\n")},
      {{{"FAKE_TOOL_WRITE_1", "2:bad\n"}, {"FAKE_TOOL_EXIT", "7"}}, expect("exit status 7", "bad\n")},
      {{{"FAKE_TOOL_SIGNAL", "9"}}, expect("signal: killed", "")},
      {{{"FAKE_TOOL_FILL", "5000000"}}, expect("exit status 0", "5000000 pattern bytes")},
      {{{"FAKE_TOOL_WRITE_1", "1:early\n"}, {"FAKE_TOOL_BACKGROUND_HOLD_MS", "60000"}},
       expect("exit status 0", "early\n")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.expected);
    TemporaryDirectory scratch;
    EnvironmentOverrides orders = test.orders;
    orders.emplace_back("FAKE_TOOL_RECORD", scratch.path());
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (!refusePidfds()) _exit(100);
      auto run = runTool(orders);
      if (!run) _exit(101);
      std::string text = run->status.describe() + '\0';
      std::string output = outputText(run->output);
      if (output.size() > 1000) {
        text += std::to_string(output.size()) + (holdsPattern(output) ? " pattern bytes" : " garbled bytes");
      } else {
        text += output;
      }
      text += '\0';
      _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 102);
    }
    close(report[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string pidFile = scratch.path() + "/tool.background_pid";
    if (fileExists(pidFile)) kill(std::stoi(readWholeFile(pidFile)), SIGKILL);

    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(received, test.expected);
    EXPECT_LT(elapsed, 5s);
  }
}

}  // namespace
