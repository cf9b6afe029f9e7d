/*
 * Runs a fake tool, and a few files that cannot be executed, through runCaptured and checks the
 * output, the exit status, the argument vector and the environment that result. The tool's
 * behaviour is set by FAKE_TOOL_* variables, which reach it as overrides or through the inherited
 * environment. Where arguments or environment matter, the tool records what it received in a
 * scratch directory, and the test reads that back after the run.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temporary_directory.h"

// Declared outside the unnamed namespace, since inside it the name would mean a different variable
// from the C library's.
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
  // The capture is held in several pieces, which have to be joined in order before they can be
  // compared.
  for (std::string_view piece : output.pieces()) text.append(piece);
  return text;
}

TEST(RunCaptured, JoinsBothOutputStreamsInTheOrderWritten) {
  // The writes alternate between the two streams, so capturing each stream on its own and joining
  // them afterwards would give a different text.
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
  // A death by signal is described by the signal's name and not as an exit status, and it never
  // counts as success.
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
  // A shell in between would drop, split or expand several of these: the empty string, the blank,
  // the star, $HOME and the quotes. The last one is a byte that is not valid UTF-8.
  const Strings arguments = {"tool", "", "a b", "dist/*", "$HOME", "'quoted'", "-", "--x=y", "\xff"};
  auto run = runTool({{"FAKE_TOOL_RECORD", scratch.path()}}, arguments);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(splitAtNul(readWholeFile(scratch.path() + "/tool.argv")), arguments);
}

// Replaces the process environment for one scope with exactly `entries`.
class FixedEnvironment {
 public:
  explicit FixedEnvironment(Strings entries) : entries_(std::move(entries)), saved_(environ) {
    // The pointers are taken from the member after the move, because short strings keep their text
    // inside the object and change address when moved. entries_ must not change afterwards.
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    // environ has no length; readers stop at the null pointer.
    pointers_.push_back(nullptr);
    environ = pointers_.data();
  }
  // This runs before the members are destroyed, so environ never points at freed strings.
  ~FixedEnvironment() { environ = saved_; }
  // A copy would restore environ a second time, and its pointers would lead into the other
  // object's strings.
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
  // Results are compared as whole lists, order included. With D=1, A=a, D=2 and the override D=x,
  // the first D is replaced in place and the second dropped, giving D=x, A=a. An entry "DUP"
  // without an equals sign does not count as the variable DUP, so it stays and DUP=set is added at
  // the end.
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
    // Declared outside the block so that the result outlives the replaced environment. It starts
    // as an error because there is no run to hold yet.
    tl::expected<CapturedRun, Error> run = tl::unexpected(Error("not run"));
    {
      // The replacement affects the whole process, so it covers only the run itself; the checks
      // below work in the real environment again.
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
  // A file without a known format must fail and not be handed to a shell, as execvp would do. For
  // a missing interpreter the system reports "no such file" although the script exists, and the
  // message still names the script.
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

bool holdsPattern(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The pattern repeats every 26 bytes, so byte 27 is 'b' again. A lost stretch of exactly 26
    // bytes would pass here, as would empty output, so the caller checks the size first.
    if (bytes[i] != static_cast<char>('a' + i % 26)) return false;
  }
  return true;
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
  // Some sizes are no multiple of the chunk, such as 16 MiB + 5 in chunks of 1 MiB, so the end of
  // the output does not fall on a chunk boundary.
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
  // The output ends well before the process does. Returning at end of file would miss both the 300
  // ms and the exit status 5.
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

}  // namespace
