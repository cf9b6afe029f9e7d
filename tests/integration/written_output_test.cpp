// What wendrake writes, through the built program: on output descriptors a
// CI agent may hand over in odd states (a non-blocking pipe read slowly, a
// file under a size limit), and with the password masked wherever a tool
// printed it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fill_pattern.h"
#include "support/integration_fixture.h"
#include "support/launch.h"

namespace {

using namespace std::chrono_literals;

constexpr long kMiB = 1L << 20;

// A pipe whose write end is non-blocking, as some CI agents leave the
// output they give a step. The read end blocks.
struct NonBlockingPipe {
  NonBlockingPipe() {
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  }
  ~NonBlockingPipe() {
    close(ends[0]);
    close(ends[1]);
  }
  NonBlockingPipe(const NonBlockingPipe&) = delete;
  NonBlockingPipe& operator=(const NonBlockingPipe&) = delete;
  bool writeEndNonBlocking() const { return (fcntl(ends[1], F_GETFL) & O_NONBLOCK) != 0; }
  int ends[2] = {-1, -1};
};

struct SlowRead {
  std::string output;
  std::string error;
  int waitStatus = 0;
  bool timedOut = false;
};

// Reads both pipes as a slow reader would: not at all at first, so both
// fill up, then in small reads with pauses, until wendrake has ended and
// the pipes are empty. The test keeps the write ends open (to look at
// their flags afterwards), so the end is told by wendrake's exit.
SlowRead readSlowly(pid_t pid, NonBlockingPipe& output, NonBlockingPipe& error) {
  SlowRead result;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  std::this_thread::sleep_for(300ms);
  struct pollfd watched[2] = {{output.ends[0], POLLIN, 0}, {error.ends[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.error};
  char buffer[8192];
  bool ended = false;
  for (long reads = 0;;) {
    int ready = poll(watched, 2, ended ? 0 : 10);
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (ready == 0 && ended) break;
    for (int i = 0; i < 2; ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      ssize_t count = read(watched[i].fd, buffer, sizeof buffer);
      if (count > 0) targets[i]->append(buffer, static_cast<std::size_t>(count));
      if (++reads % 4 == 0) std::this_thread::sleep_for(1ms);
    }
    if (!ended && waitpid(pid, &result.waitStatus, WNOHANG) == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.waitStatus = waitForEnd(pid);
      result.timedOut = true;
      break;
    }
  }
  return result;
}

class WrittenOutput : public IntegrationTest {
 protected:
  WrittenOutput() {
    installPublishingTools();
  }
};

TEST_F(WrittenOutput, EveryByteReachesNonBlockingPipesThatAreReadSlowly) {
  // A build log of several MiB on standard error, then an error line of
  // several MiB on standard output, each far more than a pipe holds.
  constexpr long kBuildBytes = 3 * kMiB + 11;
  constexpr long kUploadBytes = 4 * kMiB + 5;
  setEnv("PLUGIN_SKIP_BUILD", "false");
  setTool("python3", "FILL", std::to_string(kBuildBytes));
  setTool("twine", "FILL", std::to_string(kUploadBytes));
  setTool("twine", "EXIT", "1");
  NonBlockingPipe output;
  NonBlockingPipe error;

  pid_t pid = launchWendrake(invocation, {.standardOutput = output.ends[1], .standardError = error.ends[1]});
  SlowRead read = readSlowly(pid, output, error);

  ASSERT_FALSE(read.timedOut);
  ASSERT_TRUE(WIFEXITED(read.waitStatus));
  EXPECT_EQ(WEXITSTATUS(read.waitStatus), 1);
  std::string expectedLine = fillBytes(kUploadBytes) + ": exit status 1\n";
  EXPECT_TRUE(read.output == expectedLine)
      << read.output.size() << " bytes instead of " << expectedLine.size() << ", ending in \""
      << read.output.substr(read.output.size() > 40 ? read.output.size() - 40 : 0) << "\"";
  ASSERT_EQ(read.error.size(), 20 + 8 + kBuildBytes + 1) << "bytes of the log entry";
  expectLogEntries(read.error, {"Output: " + fillBytes(kBuildBytes)});
  // wendrake shares these descriptions with the agent: it must not have
  // made them blocking.
  EXPECT_TRUE(output.writeEndNonBlocking());
  EXPECT_TRUE(error.writeEndNonBlocking());
}

// The blocked and ignored signals the fake tool recorded, as masks.
struct SignalState {
  unsigned long long blocked = 0;
  unsigned long long ignored = 0;
};

SignalState parseSignalRecord(const std::string& record) {
  SignalState state;
  std::smatch match;
  static const std::regex blocked(R"(SigBlk:\s*([0-9a-f]+))");
  static const std::regex ignored(R"(SigIgn:\s*([0-9a-f]+))");
  if (std::regex_search(record, match, blocked)) state.blocked = std::stoull(match[1], nullptr, 16);
  if (std::regex_search(record, match, ignored)) state.ignored = std::stoull(match[1], nullptr, 16);
  return state;
}

TEST_F(WrittenOutput, AFileSizeLimitCutsTheOutputFileButNeitherKillsWendrakeNorChangesItsStatus) {
  constexpr rlim_t kLimit = 16384;
  constexpr long kToolBytes = 256 * 1024;
  struct Case {
    const char* description;
    int toolExit;
    int fileDescriptor;  // the stream that goes to the limited file
    int status;
  };
  const Case cases[] = {
      {"a successful upload whose log goes to the file", 0, STDERR_FILENO, 0},
      {"a failed upload whose error line goes to the file", 1, STDOUT_FILENO, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    setTool("twine", "RECORD", fresh.path());
    setTool("twine", "FILL", std::to_string(kToolBytes));
    setTool("twine", "EXIT", std::to_string(test.toolExit));
    std::string path = fresh.path() + "/stream";
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(null, 0);
    bool toOutput = test.fileDescriptor == STDOUT_FILENO;

    invocation.fileSizeLimit = kLimit;

    pid_t pid = launchWendrake(invocation, {.standardOutput = toOutput ? file : null,
                                            .standardError = toOutput ? null : file});
    int status = waitForEnd(pid);
    close(file);
    close(null);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), test.status);
    std::string written = readWholeFile(path);
    ASSERT_EQ(written.size(), kLimit);
    if (toOutput) {
      EXPECT_TRUE(written == fillBytes(kToolBytes).substr(0, kLimit));
    } else {
      std::regex header(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      EXPECT_TRUE(std::regex_match(written.substr(0, 20), header)) << written.substr(0, 20);
      EXPECT_TRUE(written.substr(20) == ("Output: " + fillBytes(kToolBytes)).substr(0, kLimit - 20));
    }
    // wendrake ignores SIGXFSZ for itself only: the tool starts with it at
    // its default, and with nothing blocked.
    SignalState tool = parseSignalRecord(readWholeFile(fresh.path() + "/twine.signals"));
    EXPECT_EQ(tool.ignored & (1ULL << (SIGXFSZ - 1)), 0u);
    EXPECT_EQ(tool.ignored & (1ULL << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(tool.blocked, 0u);
  }
}

TEST_F(WrittenOutput, MasksThePasswordThatAToolPrintsInPiecesInTheLogAndTheErrorLine) {
  // Each write reaches wendrake on its own, so the password arrives split
  // across reads of the captured output.
  setEnv("PLUGIN_PASSWORD", "hunter2-secret");
  setEnv("PLUGIN_SKIP_BUILD", "false");
  setTool("python3", "WRITE_PAUSE_MS", "100");
  setTool("python3", "WRITE_1", "1:building with hun");
  setTool("python3", "WRITE_2", "2:ter2-se");
  setTool("python3", "WRITE_3", "1:cret and again hunter2-secrethunter2-secret\n");
  setTool("twine", "WRITE_PAUSE_MS", "100");
  setTool("twine", "WRITE_1", "1:config: password=hunter2-");
  setTool("twine", "WRITE_2", "2:secret");
  setTool("twine", "EXIT", "1");

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 1);
  expectLogEntries(outcome.standardError, {"Output: building with **** and again ********\n"});
  EXPECT_EQ(outcome.standardOutput, "config: password=****: exit status 1\n");
}

TEST_F(WrittenOutput, MasksThePasswordInTheRepositoryUrlAndStillHandsTwineTheWholeUrl) {
  const std::string url = "https://ci-user:url-pass9@index.example/legacy/";
  setEnv("PLUGIN_REPOSITORY", url);
  setEnv("PLUGIN_USERNAME", "ci-user");
  setEnv("PLUGIN_PASSWORD", "setting-pass");
  setTool("twine", "WRITE_1", "1:Uploading distributions to " + url + "\n");
  setTool("twine", "WRITE_2", "2:using setting-pass and url-pass9\n");

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 0);
  EXPECT_EQ(outcome.standardOutput, "");
  expectLogEntries(outcome.standardError, {"Output: Uploading distributions to https://ci-user:****@index.example/"
                                           "legacy/\nusing **** and ****\n"});
  std::vector<std::string> arguments = recordedArguments("twine");
  EXPECT_EQ(arguments, (std::vector<std::string>{"twine", "upload", "--repository-url", url, "--username",
                                                 "ci-user", "dist/*"}));
  std::vector<std::string> environment = recordedEnvironment("twine");
  EXPECT_NE(std::find(environment.begin(), environment.end(), "TWINE_PASSWORD=setting-pass"), environment.end());
}

TEST_F(WrittenOutput, MasksOnlyPasswordsOfAtLeastFourBytes) {
  struct Case {
    const char* description;
    std::string password;
    std::string repository;
    std::string printed;
    std::string logged;
  };
  const Case cases[] = {
      {"a password of three bytes stays", "abc", "", "abc abcd", "abc abcd"},
      {"a password of four bytes goes", "abcd", "", "abc abcd abcde", "abc **** ****e"},
      {"an empty password masks nothing", "", "", "a b", "a b"},
      {"a URL password of three bytes stays", "", "https://u:xyz@h/", "u:xyz@h", "u:xyz@h"},
      {"a URL password of four bytes goes", "", "https://u:wxyz@h/", "u:wxyz@h", "u:****@h"},
      {"an empty URL password masks nothing", "", "https://u:@h/", "u:@h", "u:@h"},
      {"a URL without a user part masks nothing", "", "https://h/p@q:r", "h/p@q:r", "h/p@q:r"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    setEnv("PLUGIN_PASSWORD", test.password);
    if (!test.repository.empty()) setEnv("PLUGIN_REPOSITORY", test.repository);
    setTool("twine", "WRITE_1", "1:" + test.printed);

    Outcome outcome = run();

    EXPECT_EQ(outcome.exitCode(), 0);
    expectLogEntries(outcome.standardError, {"Output: " + test.logged});
    invocation.environment.erase("PLUGIN_REPOSITORY");
  }
}

TEST_F(WrittenOutput, MasksThePasswordInTheCauseOfTheErrorLine) {
  // The path of a program that fails to start is part of the cause.
  std::string directory = root.path() + "/tools-hunter2-secret";
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  installGarbage("twine", directory);
  setEnv("PATH", directory);
  setEnv("PLUGIN_PASSWORD", "hunter2-secret");

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, ": fork/exec " + root.path() + "/tools-****/twine: exec format error\n");
  EXPECT_EQ(outcome.standardError, "");
}

}  // namespace
