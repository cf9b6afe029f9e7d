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
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", "s3cret pass"}}));
}

TEST(UploadCommand, HandsEmptySettingsOnAsEmptyArguments) {
  Plugin plugin;
  ToolCommand command = plugin.uploadCommand();
  EXPECT_EQ(command.argumentVector(), (Words{"twine", "upload", "--repository-url", "", "--username", "", "dist/*"}));
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", ""}}));
}

TEST(UploadCommand, GivesTwineAConsoleWideEnoughForARepositoryUrlWithAPassword) {
  Plugin plugin = request();
  plugin.Repository = "https://alice:url-secret@index.example/legacy/";  // 46 bytes
  ToolCommand command = plugin.uploadCommand();
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", "s3cret pass"}, {"COLUMNS", "110"}}));
}

TEST(ToolConsoleWidth, OnlyAUrlPasswordThatIsMaskedNeedsAWidth) {
  struct Case {
    std::string_view repository;
    std::optional<std::size_t> width;
  };
  const std::string longUrl = "https://u:" + std::string(5000, 'p') + "@index.example/";
  const Case cases[] = {
      {"https://upload.pypi.org/legacy/", std::nullopt},
      {"", std::nullopt},
      {"https://alice@index.example/legacy/", std::nullopt},
      {"https://alice:@index.example/legacy/", std::nullopt},
      // Too short to be masked: wrapping it hides nothing.
      {"https://alice:abc@index.example/legacy/", std::nullopt},
      // A ':' and '@' after the host are no user part.
      {"https://index.example/a:bcdef@g", std::nullopt},
      {"https://alice:abcd@index.example/legacy/", 40 + 64},
      {"http://:p@ss-w0rd@127.0.0.1:8080/", 33 + 64},
      {longUrl, longUrl.size() + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository.substr(0, 60));
    EXPECT_EQ(toolConsoleWidth(c.repository), c.width);
  }
}

TEST(UploadCommand, HandsAMintedTokenToTwineOnlyInItsEnvironment) {
  ToolCommand command = request().uploadCommand("pypi-minted");
  EXPECT_EQ(command.argumentVector(), request().uploadCommand().argumentVector());
  EXPECT_EQ(command.environment, (EnvironmentOverrides{{"TWINE_PASSWORD", "pypi-minted"}}));
}

TEST(Secrets, TakeTheExchangesSecretsOfFourBytesOrMore) {
  Plugin plugin = request();
  plugin.Repository = "https://__token__:url-pass@index.example/legacy/";
  plugin.ExchangeSecrets = {"a.jwt.token", "abc", "pypi-minted"};
  EXPECT_EQ(plugin.secrets(), (std::vector<std::string_view>{"s3cret pass", "url-pass", "a.jwt.token", "pypi-minted"}));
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
