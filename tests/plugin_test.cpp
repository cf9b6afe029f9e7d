#include "plugin.h"

#include <gtest/gtest.h>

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

TEST(UploadCommand, HandsAMintedTokenToTwineOnlyInItsEnvironment) {
  ToolCommand command = request().uploadCommand("pypi-minted");
  EXPECT_EQ(command.argumentVector(), request().uploadCommand().argumentVector());
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", "pypi-minted"}, {"COLUMNS", "10000"}}));
}

TEST(Secrets, TakeTheExchangesSecretsOfFourBytesOrMore) {
  Plugin plugin = request();
  plugin.Repository = "https://__token__:url-pass@index.example/legacy/";
  plugin.ExchangeSecrets = {"a.jwt.token", "abc", "pypi-minted"};
  EXPECT_EQ(plugin.secrets(), (std::vector<std::string_view>{"s3cret pass", "url-pass", "a.jwt.token", "pypi-minted"}));
}

class ExecWithoutTools : public testing::Test {
 protected:
  ScopedEnvironment noPath_{ScopedEnvironment::Values{{"PATH", ""}}};
};

TEST_F(ExecWithoutTools, ReportsTheMissingBuildToolAndStopsThere) {
  Result<void> published = request().Exec();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(), ": exec: \"python3\": executable file not found in $PATH");
}

TEST_F(ExecWithoutTools, SkipsTheBuildAndReportsTheMissingUploadTool) {
  Plugin plugin = request();
  plugin.SkipBuild = true;
  Result<void> published = plugin.Exec();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(), ": exec: \"twine\": executable file not found in $PATH");
}

}  // namespace
