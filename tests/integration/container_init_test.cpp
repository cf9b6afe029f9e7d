// wendrake as the first process of a PID namespace, the way a container
// without an init runs it. There the kernel drops every signal whose
// disposition is the default, and every orphan of the namespace becomes
// wendrake's child. The signals still cancel the step at once, and no
// orphan stays a zombie while wendrake waits for its tool.

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/integration_fixture.h"
#include "support/running_wendrake.h"

namespace {

using namespace std::chrono_literals;

class ContainerInit : public IntegrationTest {
 protected:
  ContainerInit() {
    installPublishingTools();
    setEnv("PLUGIN_SKIP_BUILD", "false");
    setTool("python3", "WRITE_1", "1:building\n");
  }

  void SetUp() override {
    std::string reason;
    if (!containerInitsWork(reason)) GTEST_SKIP() << reason;
  }
};

std::string describe(const std::vector<ChildProcess>& children) {
  std::ostringstream text;
  for (const ChildProcess& child : children) text << child.pid << ":" << child.state << " ";
  return text.str();
}

struct InitCase {
  int signal;
  std::string cause;
};

TEST_F(ContainerInit, ReapsEveryOrphanWhileTheToolRunsAndPassesASignalOnWithinASecond) {
  // Orphans that end soon after they were handed to wendrake, and a
  // process in a session of its own that outlives the tool.
  setTool("python3", "ORPHANS", "3");
  setTool("python3", "ORPHAN_LIFE_MS", "50");
  setTool("python3", "STRAYS", "session");
  setTool("python3", "SLEEP_MS", "60000");
  const InitCase cases[] = {
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGHUP, "signal: hangup"},
      {SIGQUIT, "signal: quit"},
  };
  for (const InitCase& test : cases) {
    SCOPED_TRACE(test.cause);
    TemporaryDirectory records;
    RunningWendrake wendrake(recordingInto(records), {.ownGroup = true, .containerInit = true});
    ASSERT_TRUE(waitForFile(records.path() + "/python3.ready", 10s));
    ASSERT_GT(wendrake.pid(), 0);
    // Long enough for the orphans to end, and for a zombie to show.
    std::this_thread::sleep_for(300ms);

    std::vector<ChildProcess> children = childrenOf(wendrake.pid());
    // The tool and its watchdog, nothing else: every orphan came and went.
    EXPECT_EQ(children.size(), 2u) << describe(children);
    for (const ChildProcess& child : children) EXPECT_NE(child.state, 'Z') << describe(children);

    wendrake.signal(test.signal);
    Outcome outcome = wendrake.finish(20s);

    ASSERT_FALSE(outcome.timedOut) << "the signal did nothing";
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput, "building\n: " + test.cause + "\n");
    EXPECT_FALSE(fileExists(records.path() + "/twine.argv"));
    EXPECT_LT(outcome.elapsed, 1s);
    RecordProperty("signal_" + std::to_string(test.signal) + "_to_end_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(outcome.elapsed).count()));
  }
}

// A signal while no tool runs: Cancellation.ASignalWhileNoToolRuns... takes
// wendrake as a container's first process among its modes.

}  // namespace
