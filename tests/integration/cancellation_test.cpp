// Cancelling the step: SIGTERM, SIGINT, SIGHUP or SIGQUIT sent to wendrake
// while a tool runs, to wendrake alone or to its whole process group (as a
// terminal sends Ctrl-C), SIGKILL to the group, a tool that ignores the
// signal, and a signal that comes while no tool runs. The build tool is the
// one cancelled, so each case also shows that the upload never starts.

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fill_pattern.h"
#include "support/integration_fixture.h"
#include "support/running_wendrake.h"

namespace {

using namespace std::chrono_literals;

// Compares a large error line in parts, so that a failure prints sizes and
// the end of the line rather than a mebibyte.
void expectErrorLine(const std::string& line, const std::string& output, const std::string& cause) {
  std::string tail = ": " + cause + "\n";
  EXPECT_EQ(line.size(), output.size() + tail.size());
  EXPECT_TRUE(line.compare(0, output.size(), output) == 0) << "the captured output differs";
  EXPECT_EQ(line.substr(line.size() < tail.size() + 40 ? 0 : line.size() - tail.size() - 40),
            (output.size() < 40 ? output : output.substr(output.size() - 40)) + tail);
}

// The processes of one build step: the tool and what it left behind,
// from its records. Whatever still runs when the object goes is killed, so
// that a failing case leaves nothing behind.
class StepProcesses {
 public:
  explicit StepProcesses(const std::string& records) : records_(records) {}
  ~StepProcesses() {
    for (pid_t pid : pids()) {
      if (isRunning(pid)) kill(pid, SIGKILL);
    }
  }
  StepProcesses(const StepProcesses&) = delete;
  StepProcesses& operator=(const StepProcesses&) = delete;

  bool ready() { return waitForFile(records_ + "/python3.ready", 10s); }
  pid_t tool() const { return pidsIn(readIfThere("python3.ready")).at(0); }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> all = pidsIn(readIfThere("python3.ready"));
    for (pid_t pid : pidsIn(readIfThere("python3.stray_pids"))) all.push_back(pid);
    return all;
  }
  bool uploadRan() const { return fileExists(records_ + "/twine.argv"); }

 private:
  std::string readIfThere(const std::string& name) const {
    std::string path = records_ + "/" + name;
    return fileExists(path) ? readWholeFile(path) : std::string();
  }
  std::string records_;
};

class Cancellation : public IntegrationTest {
 protected:
  Cancellation() {
    installPublishingTools();
    setEnv("PLUGIN_SKIP_BUILD", "false");
    setTool("python3", "WRITE_1", "1:building\n");
    setTool("python3", "SLEEP_MS", "60000");
  }
};

// Sends `signal` to wendrake, or to its whole group as a terminal does.
void deliver(RunningWendrake& wendrake, int signal, bool toGroup) {
  if (toGroup) {
    wendrake.signalGroup(signal);
  } else {
    wendrake.signal(signal);
  }
}

struct PassOnCase {
  const char* description;
  int signal;
  bool toGroup;
  std::string cause;
};

// Past 4 MiB the capture buffer starts helper threads; the signals must
// still reach the main thread.
constexpr std::size_t kSmallFill = (1u << 20) + 7;
constexpr std::size_t kLargeFill = (8u << 20) + 7;

TEST_F(Cancellation, ASignalReachesTheToolOnceAndTheStepFailsWithEverythingItWrote) {
  // Left behind in the tool's group, ignoring the signal, in sessions of
  // their own: all must end with the step.
  setTool("python3", "STRAYS", "group,deaf,session,tree");
  const PassOnCase cases[] = {
      {"SIGTERM to wendrake", SIGTERM, false, "signal: terminated"},
      {"SIGINT to wendrake", SIGINT, false, "signal: interrupt"},
      {"SIGHUP to wendrake", SIGHUP, false, "signal: hangup"},
      {"SIGQUIT to wendrake", SIGQUIT, false, "signal: quit"},
      {"SIGTERM to wendrake's group", SIGTERM, true, "signal: terminated"},
      {"SIGINT to wendrake's group (Ctrl-C)", SIGINT, true, "signal: interrupt"},
      {"SIGHUP to wendrake's group (a hangup)", SIGHUP, true, "signal: hangup"},
      {"SIGQUIT to wendrake's group (Ctrl-\\)", SIGQUIT, true, "signal: quit"},
  };
  for (const PassOnCase& test : cases) {
    SCOPED_TRACE(test.description);
    std::size_t fill = test.toGroup ? kLargeFill : kSmallFill;
    TemporaryDirectory records;
    StepProcesses step(records.path());
    Invocation invocation = recordingInto(records);
    invocation.environment["FAKE_PYTHON3_FILL"] = std::to_string(fill);
    RunningWendrake wendrake(invocation, {.ownGroup = test.toGroup});
    ASSERT_TRUE(step.ready()) << "the build tool never got going";

    deliver(wendrake, test.signal, test.toGroup);
    Outcome outcome = wendrake.finish(20s);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode(), 1);
    expectErrorLine(outcome.standardOutput, "building\n" + fillBytes(fill), test.cause);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_FALSE(step.uploadRan());
    EXPECT_EQ(firstRunning(step.pids()), 0) << "left running by the cancelled step";
    EXPECT_LT(outcome.elapsed, 1s);
  }
}

TEST_F(Cancellation, EndsWhatTheToolLeftInItsGroupWhereProcShowsNothing) {
  // Without /proc the orphans cannot be looked up; the group is ended all
  // the same.
  setTool("python3", "STRAYS", "group,deaf");
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {.emptied = {"/proc"}});
  ASSERT_TRUE(step.ready());
  ASSERT_EQ(step.pids().size(), 3u);

  wendrake.signal(SIGTERM);
  Outcome outcome = wendrake.finish(20s);

  ASSERT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, "building\n: signal: terminated\n");
  // Killed, but with nothing to look them up by, not waited for.
  EXPECT_TRUE(waitUntilNoneRuns(step.pids(), 3s)) << "left running: " << firstRunning(step.pids());
  EXPECT_LT(outcome.elapsed, 1s);
}

TEST_F(Cancellation, ASignalReachesAToolThatStoppedItself) {
  // kill -STOP $$: the signal passed on waits until the tool runs again.
  setTool("python3", "SLEEP_MS", "0");
  setTool("python3", "SIGNAL", std::to_string(SIGSTOP));
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {});
  ASSERT_TRUE(step.ready());
  std::this_thread::sleep_for(200ms);

  wendrake.signal(SIGTERM);
  Outcome outcome = wendrake.finish(20s);

  ASSERT_FALSE(outcome.timedOut) << "the stopped tool never ended";
  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, "building\n: signal: terminated\n");
  EXPECT_EQ(firstRunning(step.pids()), 0);
  EXPECT_LT(outcome.elapsed, 1s);
}

TEST_F(Cancellation, AToolThatReadsTheTerminalIsNotStoppedForIt) {
  // Under a controlling terminal (docker run -t, script), a tool in a
  // background group of it that reads it, as a password prompt does, would
  // be stopped with its group; in a session of its own it has no terminal.
  setTool("python3", "SLEEP_MS", "0");
  setTool("python3", "READ_TERMINAL", "1");
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {.terminal = true});

  Outcome outcome = wendrake.finish(10s);

  ASSERT_FALSE(outcome.timedOut) << "the tool was stopped";
  EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_TRUE(step.uploadRan());
  EXPECT_NE(outcome.standardError.find("Output: building\nno terminal\n"), std::string::npos) << outcome.standardError;
}

TEST_F(Cancellation, ASignalReachesAToolThatMovedToASessionOfItsOwn) {
  setTool("python3", "OWN_SESSION", "1");
  setTool("python3", "STRAYS", "group");
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {});
  ASSERT_TRUE(step.ready());

  wendrake.signal(SIGTERM);
  Outcome outcome = wendrake.finish(20s);

  ASSERT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, "building\n: signal: terminated\n");
  EXPECT_EQ(firstRunning(step.pids()), 0);
}

struct HandlingCase {
  const char* description;
  int signal;
  bool toGroup;
  std::string exitStatus;
  std::string cause;
};

TEST_F(Cancellation, AToolThatHandlesTheSignalHearsItOnceAndTheStepFailsEvenWhenTheToolSucceeds) {
  // The tool writes a line for every delivery, and takes its time to
  // clean up: a second delivery would show as a second line. Orphans
  // handed to wendrake end meanwhile, each waking it.
  setTool("python3", "LINGER_MS", "600");
  setTool("python3", "ORPHANS", "3");
  setTool("python3", "ORPHAN_LIFE_MS", "250");
  const HandlingCase cases[] = {
      {"Ctrl-C to wendrake's group, the tool exits 0", SIGINT, true, "0", "cancelled by signal: interrupt"},
      {"Ctrl-C to wendrake's group, the tool exits 3", SIGINT, true, "3", "exit status 3"},
      {"SIGTERM to wendrake's group, the tool exits 0", SIGTERM, true, "0", "cancelled by signal: terminated"},
      {"SIGTERM to wendrake, the tool exits 0", SIGTERM, false, "0", "cancelled by signal: terminated"},
      {"SIGHUP to wendrake, the tool exits 0", SIGHUP, false, "0", "cancelled by signal: hangup"},
      {"SIGQUIT to wendrake, the tool exits 1", SIGQUIT, false, "1", "exit status 1"},
  };
  for (const HandlingCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory records;
    StepProcesses step(records.path());
    Invocation invocation = recordingInto(records);
    invocation.environment["FAKE_PYTHON3_CATCH"] = std::to_string(test.signal);
    invocation.environment["FAKE_PYTHON3_EXIT"] = test.exitStatus;
    RunningWendrake wendrake(invocation, {.ownGroup = test.toGroup});
    ASSERT_TRUE(step.ready());

    deliver(wendrake, test.signal, test.toGroup);
    Outcome outcome = wendrake.finish(20s);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput,
              "building\ncaught " + std::to_string(test.signal) + "\n: " + test.cause + "\n");
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_FALSE(step.uploadRan());
    EXPECT_EQ(firstRunning(step.pids()), 0);
  }
}

TEST_F(Cancellation, SigkillToWendrakesGroupEndsTheToolAndWhatItLeftInItsGroup) {
  setTool("python3", "STRAYS", "group,deaf");
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {.ownGroup = true});
  ASSERT_TRUE(step.ready());
  ASSERT_EQ(step.pids().size(), 3u);

  wendrake.signalGroup(SIGKILL);
  Outcome outcome = wendrake.finish(20s);

  EXPECT_EQ(outcome.signal(), SIGKILL);
  EXPECT_TRUE(waitUntilNoneRuns(step.pids(), 3s)) << "still running: " << firstRunning(step.pids());
}

struct SecondSignalCase {
  const char* description;
  int first;
  int second;
  bool toGroup;
};

TEST_F(Cancellation, AToolThatIgnoresTheSignalIsKilledByTheSecond) {
  setTool("python3", "IGNORE", std::to_string(SIGTERM));
  setTool("python3", "STRAYS", "deaf,session");
  const SecondSignalCase cases[] = {
      {"SIGTERM twice to wendrake", SIGTERM, SIGTERM, false},
      {"SIGTERM, then Ctrl-C to wendrake's group", SIGTERM, SIGINT, true},
  };
  for (const SecondSignalCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory records;
    StepProcesses step(records.path());
    RunningWendrake wendrake(recordingInto(records), {.ownGroup = test.toGroup});
    ASSERT_TRUE(step.ready());

    wendrake.signal(test.first);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(wendrake.running()) << "the step ended before the tool did";
    EXPECT_TRUE(isRunning(step.tool()));
    deliver(wendrake, test.second, test.toGroup);
    Outcome outcome = wendrake.finish(20s);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput, "building\n: signal: killed\n");
    EXPECT_FALSE(step.uploadRan());
    EXPECT_EQ(firstRunning(step.pids()), 0);
    EXPECT_LT(outcome.elapsed, 1s) << "from the second signal";
  }
}

TEST_F(Cancellation, ASignalIgnoredAtStartStaysIgnoredAndOneBlockedAtStartStillCancels) {
  // SIGINT, SIGQUIT and SIGHUP ignored (nohup, a shell's background job),
  // SIGTERM blocked, as a runner may leave them.
  TemporaryDirectory records;
  StepProcesses step(records.path());
  Invocation invocation = recordingInto(records);
  invocation.disturbSignals = true;
  RunningWendrake wendrake(invocation, {});
  ASSERT_TRUE(step.ready());

  for (int ignored : {SIGHUP, SIGINT, SIGQUIT}) wendrake.signal(ignored);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(wendrake.running()) << "an ignored signal cancelled the step";
  EXPECT_TRUE(isRunning(step.tool()));
  wendrake.signal(SIGTERM);
  Outcome outcome = wendrake.finish(20s);

  ASSERT_FALSE(outcome.timedOut) << "a signal blocked at start never cancelled the step";
  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, "building\n: signal: terminated\n");
  EXPECT_FALSE(step.uploadRan());
  EXPECT_EQ(firstRunning(step.pids()), 0);
}

TEST_F(Cancellation, SigkillAfterSigtermToWendrakeAloneEndsAToolThatIgnoresSigterm) {
  // As docker stop and Kubernetes end a container: SIGTERM, then SIGKILL
  // to the main process only. The watchdog ends the group once wendrake is
  // gone; a SIGTERM that reaches it too (sent to every process, as at a
  // shutdown) must not end it.
  setTool("python3", "IGNORE", std::to_string(SIGTERM));
  setTool("python3", "STRAYS", "group,deaf");
  TemporaryDirectory records;
  StepProcesses step(records.path());
  RunningWendrake wendrake(recordingInto(records), {});
  ASSERT_TRUE(step.ready());
  ASSERT_EQ(step.pids().size(), 3u);
  pid_t watchdog = 0;
  for (const ChildProcess& child : childrenOf(wendrake.pid())) {
    if (child.pid != step.tool()) watchdog = child.pid;
  }
  ASSERT_GT(watchdog, 0);

  kill(watchdog, SIGTERM);
  wendrake.signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(isRunning(step.tool()));
  wendrake.signal(SIGKILL);
  Outcome outcome = wendrake.finish(20s);

  EXPECT_EQ(outcome.signal(), SIGKILL);
  EXPECT_TRUE(waitUntilNoneRuns(step.pids(), 3s)) << "still running: " << firstRunning(step.pids());
}

struct IdleCase {
  const char* description;
  StartMode mode;
};

TEST_F(Cancellation, ASignalWhileNoToolRunsEndsWendrakeAtOnceWith128PlusItsNumber) {
  // The build succeeds and wendrake logs its mebibyte to a standard error
  // that nobody reads yet: it waits there, between the two tools.
  setTool("python3", "SLEEP_MS", "0");
  setTool("python3", "FILL", std::to_string(1 << 20));
  std::string noContainers;
  const IdleCase modes[] = {
      {"a plain start", {}},
      // There the kernel drops a signal whose disposition is the default.
      {"as a container's first process", {.ownGroup = true, .containerInit = true}},
  };
  for (const IdleCase& mode : modes) {
    if (mode.mode.containerInit && !containerInitsWork(noContainers)) {
      RecordProperty("skipped", noContainers);
      continue;
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(mode.description) + ", signal " + std::to_string(signal));
      TemporaryDirectory records;
      StepProcesses step(records.path());
      RunningWendrake wendrake(recordingInto(records), mode.mode);
      ASSERT_TRUE(wendrake.waitForStandardError(10s));

      wendrake.signal(signal);
      Outcome outcome = wendrake.finish(20s);

      ASSERT_FALSE(outcome.timedOut) << "the signal did nothing";
      EXPECT_EQ(outcome.exitCode(), 128 + signal);
      EXPECT_EQ(outcome.standardOutput, "");
      EXPECT_FALSE(step.uploadRan());
      EXPECT_LT(outcome.elapsed, 1s);
    }
  }
}

}  // namespace
