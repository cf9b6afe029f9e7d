// How long an ordinary run takes. Once the tool has exited, wendrake reads
// its output for at most a 2-second grace, for a leftover process that
// holds the pipe; every ordinary run must end on end of file instead, far
// sooner. (It would not if wendrake kept a copy of the pipe's write end,
// or if the pause it takes after tiny reads held up the end.)

#include <chrono>
#include <string>
#include <vector>

#include "support/integration_fixture.h"

namespace {

using namespace std::chrono_literals;

struct DurationCase {
  const char* description;
  bool build;
  std::vector<std::pair<std::string, std::string>> upload;  // FAKE_TWINE_* settings
  int exitCode;
};

class RunDuration : public IntegrationTest {
 protected:
  RunDuration() {
    installPublishingTools();
  }
};

TEST_F(RunDuration, APlainRunEndsWellUnderTheGraceForLeftoverProcesses) {
  const DurationCase cases[] = {
      {"an upload that writes a line", false, {{"WRITE_1", "1:uploaded\n"}}, 0},
      {"a build and an upload", true, {{"WRITE_1", "2:uploaded\n"}}, 0},
      {"a failing upload", false, {{"WRITE_1", "1:rejected\n"}, {"EXIT", "4"}}, 1},
      {"a mebibyte in 80-byte writes", false, {{"FILL", "1048576"}, {"FILL_CHUNK", "80"}}, 0},
      {"a silent upload", false, {}, 0},
  };
  for (const DurationCase& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    if (test.build) invocation.environment["PLUGIN_SKIP_BUILD"] = "false";
    for (const auto& [key, value] : test.upload) invocation.environment["FAKE_TWINE_" + key] = value;

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), test.exitCode) << outcome.standardOutput;
    EXPECT_LT(outcome.elapsed, 1s);
  }
}

}  // namespace
