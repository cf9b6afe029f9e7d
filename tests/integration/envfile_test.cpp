// The .env file in the working directory, seen through the built program:
// what it supplies to the settings and the tools, what it may not override,
// and the one warning line for a file that cannot be used.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/integration_fixture.h"

namespace {

// Runs the built program beside a .env file and reads back the arguments and environment that the
// tools recorded, which shows what of the file came through. Each test writes the file before its
// run. It lies in the work directory that all rows of a table share, so a row overwrites the file
// of the row before, while the records go to a fresh directory per row. Tests with a single run
// use run() and the recorded... helpers instead. A file that cannot be used costs one warning at
// the start of standard error, and the upload goes on without it.
class EnvFile : public IntegrationTest {
 protected:
  EnvFile() {
    installPublishingTools();
  }

  // The contents are given with their line ends, so a case can hold CRLF, a byte-order mark or a
  // last line without a newline.
  void writeEnvFile(const std::string& contents) { writeWholeFile(work + "/.env", contents); }

  // The value twine saw for `name`, if it saw the variable at all.
  std::optional<std::string> uploadVariable(const std::string& name) const {
    for (const std::string& entry : recordedEnvironment("twine")) {
      if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
};

Strings uploadArguments(const std::string& repository, const std::string& username) {
  return {"twine", "upload", "--repository-url", repository, "--username", username, "dist/*"};
}

constexpr const char* kDefaultRepository = "https://upload.pypi.org/legacy/";

// environment is what the program is started with and file the text of .env. arguments and
// password are what twine must have received from the two together.
struct SettingsCase {
  const char* description;
  Variables environment;
  std::string file;
  Strings arguments;
  std::string password;
};

// The rank of the variable name decides first, the source second: PLUGIN_USERNAME from the file
// beats PYPI_USERNAME from the environment, but for one name the environment wins, even with an
// empty value. In the references case $NAME gives "alice", ${CI_USER} gives nothing because only
// the environment has it, and the literal x follows, hence "alice-x". Single quotes keep $NAME as
// it is, and a # within double quotes belongs to the value.
TEST_F(EnvFile, SuppliesSettingsThatTheRealEnvironmentDoesNotSet) {
  const SettingsCase cases[] = {
      {"credentials and repository from the file",
       {},
       "# release settings\n"
       "export PYPI_USERNAME=__token__\n"
       "PYPI_PASSWORD=\"pypi-ab#cd\" # the token\n"
       "PLUGIN_REPOSITORY: https://test.pypi.org/legacy/\n",
       uploadArguments("https://test.pypi.org/legacy/", "__token__"),
       "pypi-ab#cd"},
      {"the real environment wins over the file",
       {{"PYPI_USERNAME", "from-ci"}, {"PLUGIN_PASSWORD", "ci-secret"}},
       "PYPI_USERNAME=from-file\nPLUGIN_PASSWORD=file-secret\n",
       uploadArguments(kDefaultRepository, "from-ci"),
       "ci-secret"},
      {"a variable set to the empty text is not replaced",
       {{"PLUGIN_USERNAME", ""}},
       "PLUGIN_USERNAME=from-file\nPYPI_USERNAME=fallback\n",
       uploadArguments(kDefaultRepository, ""),
       ""},
      {"a higher-ranked variable from the file beats a lower one from the environment",
       {{"PYPI_USERNAME", "from-ci"}},
       "PLUGIN_USERNAME=from-file\n",
       uploadArguments(kDefaultRepository, "from-file"),
       ""},
      {"references see earlier lines of the file, never the environment",
       {{"CI_USER", "bob"}},
       "NAME=alice\nPYPI_USERNAME=$NAME-${CI_USER}x\nPYPI_PASSWORD='$NAME'\n",
       uploadArguments(kDefaultRepository, "alice-x"),
       "$NAME"},
      {"CRLF line ends",
       {},
       "PYPI_USERNAME=alice\r\nPYPI_PASSWORD=\"p w\"\r\n",
       uploadArguments(kDefaultRepository, "alice"),
       "p w"},
  };
  for (const SettingsCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh, test.environment);
    writeEnvFile(test.file);

    Outcome outcome = runWendrake(invocation);

    // Fatal, because after a failed run the record files read below may not exist.
    ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(splitAtNul(readWholeFile(fresh.path() + "/twine.argv")), test.arguments);
    Strings environment = splitAtNul(readWholeFile(fresh.path() + "/twine.env"));
    // Exactly one entry: a second TWINE_PASSWORD would leave it to the tool which one counts.
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TWINE_PASSWORD=" + test.password), 1);
    expectLogEntries(outcome.standardError, {"Output: "});
  }
}

// KEPT and EMPTY are already set, so the file must not touch them, while BLANK is new and arrives
// with an empty value. Within double quotes the file's backslash and n become a real newline, so
// TOOL_FLAG reaches the tools as two lines.
TEST_F(EnvFile, TheToolsInheritTheLoadedVariables) {
  setEnv("KEPT", "from-ci");
  setEnv("EMPTY", "");
  writeEnvFile(
      "PLUGIN_SKIP_BUILD=false\n"
      "TOOL_FLAG=\"a b\\nc\"\n"
      "KEPT=from-file\n"
      "EMPTY=from-file\n"
      "BLANK=\n");

  Outcome outcome = run();

  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  // The build runs only if the file was loaded before the settings were evaluated.
  ASSERT_TRUE(ran("python3")) << "PLUGIN_SKIP_BUILD from the file did not enable the build";
  Strings expected;
  // KEPT and EMPTY enter the list here with their original values. The whole environment is
  // compared, so a variable too many fails as surely as a missing one.
  for (const auto& [name, value] : invocation.environment) expected.push_back(name + "=" + value);
  for (const char* loaded : {"PLUGIN_SKIP_BUILD=false", "TOOL_FLAG=a b\nc", "BLANK="}) expected.push_back(loaded);
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(recordedEnvironment("python3"), expected);

  // Added only after the build tool was checked, because python3 must not see this variable. It is
  // empty as no password is set, and the list has to be sorted again after the addition.
  expected.push_back("TWINE_PASSWORD=");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recordedEnvironment("twine"), expected);
}

struct WarningCase {
  const char* description;
  std::string file;
  // The whole line with its newline, since its length marks where the log entries begin.
  std::string warning;
};

TEST_F(EnvFile, AFileThatCannotBeUsedGivesOneWarningLineAndNothingOfIt) {
  const WarningCase cases[] = {
      {"a line without separator", "PYPI_USERNAME=alice\nTOOL_FLAG=1\n# comment\nBROKEN\n",
       "wendrake: .env:4: Can't separate key from value\n"},
      {"a comment that cuts the separator off", "PYPI_USERNAME=alice\nKE#Y=1\n",
       "wendrake: .env:2: Can't separate key from value\n"},
      {"a line that is too long", "PYPI_USERNAME=alice\nTOOL_FLAG=" + std::string(65526, 'x') + "\n",
       "wendrake: .env:2: line longer than 65535 bytes\n"},
      {"a byte-order mark before a comment line", "\xEF\xBB\xBF# settings\nPYPI_USERNAME=alice\n",
       "wendrake: .env:1: Can't separate key from value\n"},
  };
  for (const WarningCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh);
    writeEnvFile(test.file);

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(outcome.standardOutput, "");
    // Fatal, because substr below throws if standard error is shorter than the warning.
    ASSERT_EQ(outcome.standardError.substr(0, test.warning.size()), test.warning) << outcome.standardError;
    expectLogEntries(outcome.standardError.substr(test.warning.size()), {"Output: "});
    // "tarvo" is the username that applies when nothing is taken from the file; "alice" here would
    // mean that a line got through.
    EXPECT_EQ(splitAtNul(readWholeFile(fresh.path() + "/twine.argv")), uploadArguments(kDefaultRepository, "tarvo"));
    Strings environment = splitAtNul(readWholeFile(fresh.path() + "/twine.env"));
    for (const std::string& entry : environment) {
      EXPECT_NE(entry.rfind("PYPI_USERNAME=", 0), 0u) << entry;
      EXPECT_NE(entry.rfind("TOOL_FLAG=", 0), 0u) << entry;
    }
  }
}

// Lines that refer to earlier ones can ask for values of gigabytes from a
// file of kilobytes. No child could be started with one of them, so the
// first value that passes the longest environment string ends the file,
// found while it is expanded rather than after it was built.
TEST_F(EnvFile, AValueTooLongForAnyEnvironmentIgnoresTheFileAtOnce) {
  std::string references;
  // 30000 references make 60000 bytes, so the line stays below the limit of 65535 and only the
  // expanded value can be too long: 30000 times 60000 bytes would be 1.8 GB.
  for (int i = 0; i < 30000; ++i) references += "$A";
  writeEnvFile("PYPI_USERNAME=alice\nA=" + std::string(60000, 'x') + "\nB=" + references + "\n");

  Outcome outcome = run();

  // Building B whole took seconds and gigabytes before it failed at exec.
  EXPECT_LT(outcome.elapsed, std::chrono::seconds(1));
  EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_EQ(outcome.standardOutput, "");
  const std::string warning = "wendrake: .env:3: value too long\n";
  ASSERT_EQ(outcome.standardError.substr(0, warning.size()), warning) << outcome.standardError.substr(0, 200);
  expectLogEntries(outcome.standardError.substr(warning.size()), {"Output: "});
  EXPECT_EQ(recordedArguments("twine"), uploadArguments(kDefaultRepository, "tarvo"));
  for (const std::string& entry : recordedEnvironment("twine")) {
    EXPECT_NE(entry.rfind("PYPI_USERNAME=", 0), 0u) << entry.substr(0, 40);
    // A was expanded without trouble before B failed, yet it must be gone too.
    EXPECT_NE(entry.rfind("A=", 0), 0u) << entry.substr(0, 40);
  }
}

// Read whole, a 10 GiB file took a minute and 20 GB before its warning; in
// a container of 256 MiB a 1 GiB file killed the step.
TEST_F(EnvFile, AFileLargerThan64MiBIsIgnoredAtOnce) {
  writeEnvFile("PYPI_USERNAME=alice\n");
  // Extending the file leaves a hole, so it reports 10 GiB while hardly using disk space. off_t is
  // needed for the shift, as 10 << 30 does not fit in an int.
  ASSERT_EQ(::truncate((work + "/.env").c_str(), off_t{10} << 30), 0);

  Outcome outcome = run();

  EXPECT_LT(outcome.elapsed, std::chrono::seconds(5));
  EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  // No line number, because the size of the file is the reason and not one of its lines.
  const std::string warning = "wendrake: .env: larger than 64 MiB\n";
  ASSERT_EQ(outcome.standardError.substr(0, warning.size()), warning) << outcome.standardError.substr(0, 200);
  expectLogEntries(outcome.standardError.substr(warning.size()), {"Output: "});
  EXPECT_EQ(recordedArguments("twine"), uploadArguments(kDefaultRepository, "tarvo"));
}

// On Linux a directory can be opened for reading and only the read fails, so this case differs
// from a missing file, which gives no warning.
TEST_F(EnvFile, ADirectoryInPlaceOfTheFileIsReportedAndIgnored) {
  ASSERT_EQ(mkdir((work + "/.env").c_str(), 0755), 0);

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  const std::string warning = "wendrake: .env: is a directory\n";
  ASSERT_EQ(outcome.standardError.substr(0, warning.size()), warning) << outcome.standardError;
  expectLogEntries(outcome.standardError.substr(warning.size()), {"Output: "});
}

TEST_F(EnvFile, NoFileOrAFileOfCommentsChangesNothing) {
  // The case without a file has to stay first: the later ones write .env into the shared work
  // directory, and nothing removes it between rows.
  const std::optional<std::string> files[] = {std::nullopt, "", "# only a comment\n\n   \n"};
  for (const std::optional<std::string>& file : files) {
    SCOPED_TRACE(file ? "file: " + *file : "no file");
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh);
    if (file) writeEnvFile(*file);

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    expectLogEntries(outcome.standardError, {"Output: "});
    Strings expected;
    for (const auto& [name, value] : invocation.environment) expected.push_back(name + "=" + value);
    // The one variable that the program itself adds for the upload. Anything else beyond the given
    // environment would have come from the file.
    expected.push_back("TWINE_PASSWORD=");
    std::sort(expected.begin(), expected.end());
    Strings environment = splitAtNul(readWholeFile(fresh.path() + "/twine.env"));
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(environment, expected);
  }
}

// The warning comes although the command line is wrong, so the file is read even then, but status
// 2 still stands.
TEST_F(EnvFile, ABadFileDoesNotChangeTheAnswerToAUsageError) {
  writeEnvFile("BROKEN\n");
  invocation.arguments = {"--nope"};

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 2);
  // Only the start is compared. rfind with position 0 looks for the text at the very beginning and
  // nowhere else.
  EXPECT_EQ(outcome.standardError.rfind("wendrake: .env:1: Can't separate key from value\n", 0), 0u)
      << outcome.standardError;
  EXPECT_FALSE(ran("twine"));
}

}  // namespace
