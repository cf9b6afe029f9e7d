// Starting the tools on hosts that refuse what posix_spawn relies on: a
// sandbox profile that refuses clone3 (older Docker) or close_range, no
// /proc, no /dev/null. The tools start all the same, with the state they
// always get; where one cannot, the line names the real cause.

#include <cstdio>
#include <string>
#include <vector>

#include "support/integration_fixture.h"
#include "support/running_wendrake.h"
#include "support/sanitizer.h"

namespace {

using namespace std::chrono_literals;

class HostileStart : public IntegrationTest {
 protected:
  HostileStart() {
    installPublishingTools();
    setTool("twine", "WRITE_1", "1:uploaded\n");
  }

  Outcome run(const Invocation& invocation, const StartMode& mode) {
    RunningWendrake wendrake(invocation, mode);
    return wendrake.finish(20s);
  }
};

struct StartCase {
  const char* description;
  StartMode mode;
  bool procShown;  // whether the tool can report its signal state
};

TEST_F(HostileStart, TheToolStartsWithTheUsualStateWhereTheHostRefusesWhatSpawningUses) {
  const StartCase cases[] = {
      {"clone3 refused with EPERM", {.denied = {"clone3=EPERM"}}, true},
      {"clone3 refused with ENOSYS", {.denied = {"clone3=ENOSYS"}}, true},
      {"close_range refused with ENOSYS, /proc empty", {.emptied = {"/proc"}, .denied = {"close_range=ENOSYS"}}, false},
      {"close_range refused with EPERM, /proc empty", {.emptied = {"/proc"}, .denied = {"close_range=EPERM"}}, false},
      {"no /dev/null", {.emptied = {"/dev"}}, true},
      {"all of them", {.emptied = {"/proc", "/dev"}, .denied = {"clone3=EPERM", "close_range=EPERM"}}, false},
  };
  for (const StartCase& test : cases) {
    SCOPED_TRACE(test.description);
    // The sanitizers' own runtime needs /proc: their reports would fill the
    // log and fail the exit.
    if (kSanitized && !test.procShown) continue;
    TemporaryDirectory records;
    Invocation invocation = recordingInto(records);
    invocation.leakDescriptor = true;
    invocation.disturbSignals = true;

    Outcome outcome = run(invocation, test.mode);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(outcome.standardOutput, "");
    expectLogEntries(outcome.standardError, {"Output: uploaded\n"});
    auto recorded = [&records](const std::string& what) { return readWholeFile(records.path() + "/twine." + what); };
    EXPECT_EQ(recorded("stdin"), "eof");
    EXPECT_EQ(recorded("fds"), "0 1 2");
    if (test.procShown) {
      EXPECT_EQ(recorded("signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    }
  }
}

TEST_F(HostileStart, AToolThatStillCannotStartIsReportedWithTheRealCause) {
  // In place of the link to the fake tool, not written through it.
  std::remove((bin + "/twine").c_str());
  installGarbage("twine", bin);
  const StartMode modes[] = {
      {.denied = {"clone3=EPERM"}},
      {.emptied = {"/proc"}, .denied = {"close_range=ENOSYS"}},
  };
  for (const StartMode& mode : modes) {
    if (kSanitized && !mode.emptied.empty()) continue;
    Outcome outcome = run(invocation, mode);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput, ": fork/exec " + bin + "/twine: exec format error\n");
  }
}

}  // namespace
