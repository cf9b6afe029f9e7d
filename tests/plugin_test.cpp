#include "plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_environment.h"

namespace {

using Words = std::vector<std::string>;

Plugin request() {
  return Plugin{.Repository = "https://index.example/legacy/",
                .Username = "alice",
                .Password = "s3cret pass",
                .SetupFile = "pkg/setup.py",
                .Distributions = {},
                .SkipBuild = false};
}

TEST(BuildCommand, PassesTheSetupFileAndTheDistributionKindsInOrder) {
  struct Case {
    std::vector<std::string> distributions;
    Words expected;
  };
  const Case cases[] = {
      {{}, {"python3", "pkg/setup.py", "sdist"}},
      {{"bdist_wheel", "sdist"}, {"python3", "pkg/setup.py", "bdist_wheel", "sdist"}},
      {{""}, {"python3", "pkg/setup.py", ""}},
      {{"a b", "*"}, {"python3", "pkg/setup.py", "a b", "*"}},
  };
  for (const Case& c : cases) {
    Plugin plugin = request();
    plugin.Distributions = c.distributions;
    ToolCommand command = plugin.buildCommand();
    EXPECT_EQ(command.program, "python3");
    EXPECT_EQ(command.argumentVector(), c.expected);
    EXPECT_TRUE(command.environment.empty());
  }
}

TEST(UploadCommand, KeepsThePasswordOffTheCommandLine) {
  ToolCommand command = request().uploadCommand();
  EXPECT_EQ(command.argumentVector(), (Words{"twine", "upload", "--repository-url", "https://index.example/legacy/",
                                              "--username", "alice", "dist/*"}));
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", "s3cret pass"}, {"COLUMNS", "10000"}}));
}

TEST(UploadCommand, HandsEmptySettingsOnAsEmptyArguments) {
  Plugin plugin;
  ToolCommand command = plugin.uploadCommand();
  EXPECT_EQ(command.argumentVector(), (Words{"twine", "upload", "--repository-url", "", "--username", "", "dist/*"}));
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", ""}, {"COLUMNS", "10000"}}));
}

TEST(RunFailure, KeepsTheOutputAsTheBufferItWasReadInto) {
  CaptureBuffer output;
  output.append("x\n%s");
  const char* data = output.pieces().front().data();

  RunFailure error{std::move(output), Error("exit status 2")};

  EXPECT_EQ(error.output.received(), 4u);
  std::vector<std::string_view> pieces = error.messagePieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "x\n%s");
  EXPECT_EQ(pieces[0].data(), data);  // the output itself, not a copy of it
  EXPECT_EQ(pieces[1], ": ");
  EXPECT_EQ(pieces[2], "exit status 2");
  EXPECT_EQ(error.message(), "x\n%s: exit status 2");
}

TEST(RunFailure, AnEmptyOutputLeavesTheMessageStartingWithTheSeparator) {
  RunFailure error{CaptureBuffer(), Error("exit status 1")};
  EXPECT_EQ(error.message(), ": exit status 1");
}

TEST(RunFailure, KeepsBytesThatAreNotTextAndInnerNulBytes) {
  CaptureBuffer output;
  output.append(std::string_view("\xff\x00\xfe", 3));
  RunFailure error{std::move(output), Error("signal: killed")};
  EXPECT_EQ(error.message(), std::string("\xff\x00\xfe: signal: killed", 19));
}

TEST(RunFailure, AnOutputOfManySegmentsComesOutWhole) {
  std::string bytes(9u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  CaptureBuffer output;
  output.append(bytes);
  RunFailure error{std::move(output), Error("exit status 4")};
  EXPECT_TRUE(error.message() == bytes + ": exit status 4");
}

class ExecWithoutTools : public testing::Test {
 protected:
  ScopedEnvironment noPath_{ScopedEnvironment::Values{{"PATH", ""}}};
};

TEST_F(ExecWithoutTools, ReportsTheMissingBuildToolAndStopsThere) {
  auto published = request().Exec();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(), ": exec: \"python3\": executable file not found in $PATH");
}

TEST_F(ExecWithoutTools, SkipsTheBuildAndReportsTheMissingUploadTool) {
  Plugin plugin = request();
  plugin.SkipBuild = true;
  auto published = plugin.Exec();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(), ": exec: \"twine\": executable file not found in $PATH");
}

}  // namespace
