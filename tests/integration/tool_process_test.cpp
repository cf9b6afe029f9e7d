// The process a tool runs in: its standard streams, descriptors and signal
// state, how its end is reported, and how wendrake copes with a tool that
// leaves something behind or with its own output closed.

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>
#include <string>

#include "support/cores.h"
#include "support/fill_pattern.h"
#include "support/integration_fixture.h"

namespace {

using namespace std::chrono_literals;

class ToolProcess : public IntegrationTest {
 protected:
  ToolProcess() { installTool("twine"); }
};

TEST_F(ToolProcess, ReadsItsInputFromTheNullDeviceWhateverWendrakeWasGiven) {
  invocation.standardInput = "input meant for wendrake only\n";

  Outcome outcome = run();

  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_EQ(record("twine", "stdin"), "eof");
  EXPECT_EQ(record("twine", "stdin_device"), "null");
}

TEST_F(ToolProcess, WritesBothOutputStreamsIntoOneAndTheSamePipe) {
  Outcome outcome = run();

  ASSERT_EQ(outcome.exitCode(), 0);
  std::string stdio = record("twine", "stdio");  // "1:fifo:INODE 2:fifo:INODE"
  std::size_t blank = stdio.find(' ');
  ASSERT_NE(blank, std::string::npos) << stdio;
  EXPECT_EQ(stdio.substr(0, 7), "1:fifo:");
  EXPECT_EQ(stdio.substr(blank + 1, 7), "2:fifo:");
  EXPECT_EQ(stdio.substr(7, blank - 7), stdio.substr(blank + 8));
}

struct InheritanceCase {
  const char* description;
  bool leakDescriptor;
  bool disturbSignals;
};

TEST_F(ToolProcess, StartsWithOnlyTheStandardDescriptorsAndDefaultSignalState) {
  const InheritanceCase cases[] = {
      {"a clean start (wendrake itself ignores SIGPIPE)", false, false},
      {"descriptors inherited without close-on-exec", true, false},
      {"signals ignored and blocked by whoever started wendrake", false, true},
      {"both", true, true},
  };
  for (const InheritanceCase& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    invocation.leakDescriptor = test.leakDescriptor;
    invocation.disturbSignals = test.disturbSignals;

    Outcome outcome = runWendrake(invocation);

    ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(record("twine", "fds"), "0 1 2");
    EXPECT_EQ(record("twine", "signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  }
}

struct EndCase {
  const char* description;
  int signal;
  std::optional<rlim_t> coreLimit;
  std::string cause;
};

TEST_F(ToolProcess, ReportsAToolEndedByASignalWithThePlatformsWording) {
  const EndCase cases[] = {
      {"SIGKILL", SIGKILL, std::nullopt, "signal: killed"},
      {"SIGTERM", SIGTERM, std::nullopt, "signal: terminated"},
      {"SIGINT", SIGINT, std::nullopt, "signal: interrupt"},
      {"SIGABRT without core dumps", SIGABRT, 0, "signal: aborted"},
      {"SIGXCPU without core dumps", SIGXCPU, 0, "signal: CPU time limit exceeded"},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    invocation.environment["FAKE_TWINE_WRITE_1"] = "1:partial\n";
    invocation.environment["FAKE_TWINE_SIGNAL"] = std::to_string(test.signal);
    invocation.coreLimit = test.coreLimit;

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput, "partial\n: " + test.cause + "\n");
    EXPECT_EQ(outcome.standardError, "");
  }
}

TEST_F(ToolProcess, TellsWhenACrashedToolLeftACoreDump) {
  const EndCase cases[] = {
      {"core dumps allowed", SIGSEGV, RLIM_INFINITY, "signal: segmentation fault (core dumped)"},
      {"core dumps forbidden", SIGSEGV, 0, "signal: segmentation fault"},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    invocation.environment["FAKE_TWINE_SIGNAL"] = std::to_string(test.signal);
    invocation.coreLimit = test.coreLimit;
    // A sanitized wendrake would otherwise lower its core limit to zero,
    // and the tool inherits that limit.
    invocation.environment["ASAN_OPTIONS"] = "disable_coredump=0";

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 1);
    if (coresAreFiles()) {
      EXPECT_EQ(outcome.standardOutput, ": " + test.cause + "\n");
    } else {
      // A core helper decides for itself; the line must still be one of the two.
      EXPECT_TRUE(outcome.standardOutput == ": signal: segmentation fault\n" ||
                  outcome.standardOutput == ": signal: segmentation fault (core dumped)\n")
          << outcome.standardOutput;
      RecordProperty("core_line", outcome.standardOutput);
    }
  }
}

struct LeftoverCase {
  const char* name;
  std::string delayMs;
  std::string lateWrite;
  std::string holdMs;
  std::string logged;
  std::chrono::milliseconds atLeast;  // the run lasts at least this long
};

// A process that the tool leaves behind holding the output pipe: its bytes
// count until it lets go, or until the grace of about 2 s after the tool's
// exit has passed. One test for each, so that ctest runs them side by side.
class LeftoverHoldingThePipe : public ToolProcess, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverHoldingThePipe, FinishesSoonAfterTheToolExitsAndKeepsWhatCameMeanwhile) {
  const LeftoverCase& test = GetParam();
  TemporaryDirectory fresh;
  Invocation invocation = recordingInto(fresh);
  invocation.environment["FAKE_TWINE_WRITE_1"] = "1:early\n";
  invocation.environment["FAKE_TWINE_BACKGROUND_DELAY_MS"] = test.delayMs;
  invocation.environment["FAKE_TWINE_BACKGROUND_WRITE"] = test.lateWrite;
  invocation.environment["FAKE_TWINE_BACKGROUND_HOLD_MS"] = test.holdMs;

  Outcome outcome = runWendrake(invocation, std::chrono::seconds(30));

  std::string pidFile = fresh.path() + "/twine.background_pid";
  if (fileExists(pidFile)) kill(std::stoi(readWholeFile(pidFile)), SIGKILL);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_GE(outcome.elapsed, test.atLeast);
  EXPECT_LT(outcome.elapsed, 5s);
  EXPECT_EQ(outcome.exitCode(), 0);
  expectLogEntries(outcome.standardError, {test.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Wendrake, LeftoverHoldingThePipe,
    testing::Values(
        LeftoverCase{"WritesAndLetsGo", "300", "late\n", "300", "Output: early\nlate\n", 300ms},
        LeftoverCase{"WritesSoonAndHoldsOnForAMinute", "300", "late\n", "60000", "Output: early\nlate\n", 1500ms},
        LeftoverCase{"HoldsOnSilentlyForAMinute", "0", "", "60000", "Output: early\n", 1500ms},
        LeftoverCase{"WritesOnlyAfterTheGrace", "6000", "too late\n", "60000", "Output: early\n", 1500ms}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

struct BrokenStreamCase {
  const char* description;
  bool brokenOutput;
  bool brokenError;
  std::string exitStatus;
  int expectedCode;
};

TEST_F(ToolProcess, AClosedOutputPipeDoesNotKillWendrake) {
  const BrokenStreamCase cases[] = {
      {"the error line goes to a closed standard output", true, false, "4", 1},
      {"the log entry goes to a closed standard error", false, true, "0", 0},
  };
  for (const BrokenStreamCase& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    invocation.brokenStandardOutput = test.brokenOutput;
    invocation.brokenStandardError = test.brokenError;
    invocation.environment["FAKE_TWINE_WRITE_1"] = "1:some output\n";
    invocation.environment["FAKE_TWINE_EXIT"] = test.exitStatus;

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.signal(), 0);
    EXPECT_EQ(outcome.exitCode(), test.expectedCode);
  }
}

TEST_F(ToolProcess, CapturesMoreOutputThanAPipeHolds) {
  // 40 MiB: far more than the pipe, so the tool stalls unless wendrake
  // drains the pipe while it runs.
  constexpr std::size_t kSize = 40u << 20;
  setTool("twine", "FILL", std::to_string(kSize));

  Outcome outcome = run();

  ASSERT_EQ(outcome.exitCode(), 0);
  const std::string prefix = "Output: ";
  ASSERT_EQ(outcome.standardError.size(), 20 + prefix.size() + kSize + 1);
  std::string_view body(outcome.standardError);
  body.remove_prefix(20 + prefix.size());
  body.remove_suffix(1);
  EXPECT_TRUE(isFill(body));
  EXPECT_EQ(outcome.standardError.back(), '\n');
}

}  // namespace
