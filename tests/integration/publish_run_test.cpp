// What the tools receive and what wendrake makes of what they do.

#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/integration_fixture.h"

namespace {

class PublishRun : public IntegrationTest {
 protected:
  PublishRun() {
    installPublishingTools();
  }
  void enableBuild() { setEnv("PLUGIN_SKIP_BUILD", "false"); }
};

struct BuildCase {
  const char* description;
  Variables environment;
  Strings arguments;
  Strings expected;
};

TEST_F(PublishRun, HandsTheBuildToolTheSetupFileAndTheDistributionKinds) {
  const BuildCase cases[] = {
      {"no kinds given builds sdist", {}, {}, {"python3", "setup.py", "sdist"}},
      {"kinds from the environment, trimmed, in order",
       {{"PLUGIN_DISTRIBUTIONS", "bdist_wheel , sdist"}},
       {},
       {"python3", "setup.py", "bdist_wheel", "sdist"}},
      {"an empty variable is one empty kind", {{"PLUGIN_DISTRIBUTIONS", ""}}, {}, {"python3", "setup.py", ""}},
      {"an empty kind between two stays an empty argument",
       {{"PLUGIN_DISTRIBUTIONS", "sdist,,bdist_wheel"}},
       {},
       {"python3", "setup.py", "sdist", "", "bdist_wheel"}},
      {"the setup file is handed on unchanged, blanks and stars included",
       {{"PLUGIN_SETUPFILE", "sub dir/set*up.py"}},
       {},
       {"python3", "sub dir/set*up.py", "sdist"}},
      {"options append kinds without splitting them",
       {},
       {"--distributions", "a,b", "--distributions=c"},
       {"python3", "setup.py", "a,b", "c"}},
  };
  for (const BuildCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    setTool("python3", "RECORD", fresh.path());
    setTool("twine", "RECORD", fresh.path());
    Invocation invocation = this->invocation;
    for (const auto& [name, value] : test.environment) invocation.environment[name] = value;
    invocation.environment["PLUGIN_SKIP_BUILD"] = "false";
    invocation.arguments = test.arguments;

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(splitAtNul(readWholeFile(fresh.path() + "/python3.argv")), test.expected);
    EXPECT_TRUE(fileExists(fresh.path() + "/twine.argv"));
  }
}

struct UploadCase {
  const char* description;
  Variables environment;
  Strings expectedArguments;
  std::string expectedPassword;
};

TEST_F(PublishRun, HandsTheUploadToolItsArgumentsAndThePasswordOnlyInItsEnvironment) {
  const UploadCase cases[] = {
      {"defaults",
       {},
       {"twine", "upload", "--repository-url", "https://upload.pypi.org/legacy/", "--username", "tarvo", "dist/*"},
       ""},
      {"settings from the environment",
       {{"PLUGIN_REPOSITORY", "https://test.pypi.org/legacy/"},
        {"PLUGIN_USERNAME", "alice"},
        {"PLUGIN_PASSWORD", "s3cr3t pass*"}},
       {"twine", "upload", "--repository-url", "https://test.pypi.org/legacy/", "--username", "alice", "dist/*"},
       "s3cr3t pass*"},
      {"an empty user name is an empty argument",
       {{"PLUGIN_USERNAME", ""}, {"PYPI_USERNAME", "ignored"}, {"PYPI_PASSWORD", "from-pypi"}},
       {"twine", "upload", "--repository-url", "https://upload.pypi.org/legacy/", "--username", "", "dist/*"},
       "from-pypi"},
      {"the setting replaces a TWINE_PASSWORD already in the environment",
       {{"TWINE_PASSWORD", "stale"}, {"PLUGIN_PASSWORD", "fresh"}},
       {"twine", "upload", "--repository-url", "https://upload.pypi.org/legacy/", "--username", "tarvo", "dist/*"},
       "fresh"},
      {"an empty setting still sets the variable, empty",
       {{"TWINE_PASSWORD", "stale"}},
       {"twine", "upload", "--repository-url", "https://upload.pypi.org/legacy/", "--username", "tarvo", "dist/*"},
       ""},
  };
  for (const UploadCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh, test.environment);

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    Strings arguments = splitAtNul(readWholeFile(fresh.path() + "/twine.argv"));
    EXPECT_EQ(arguments, test.expectedArguments);
    Strings environment = splitAtNul(readWholeFile(fresh.path() + "/twine.env"));
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TWINE_PASSWORD=" + test.expectedPassword), 1);
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& entry) { return entry.rfind("TWINE_PASSWORD=", 0) == 0; }),
              1);
    if (!test.expectedPassword.empty()) {
      for (const std::string& argument : arguments) {
        EXPECT_EQ(argument.find(test.expectedPassword), std::string::npos) << argument;
      }
    }
  }
}

TEST_F(PublishRun, TheToolsInheritTheWholeEnvironmentAndTheWorkingDirectory) {
  enableBuild();
  setEnv("CUSTOM_SETTING", "a b=c\td");
  setEnv("EMPTY_SETTING", "");

  Outcome outcome = run();

  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  Strings expected;
  for (const auto& [name, value] : invocation.environment) expected.push_back(name + "=" + value);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recordedEnvironment("python3"), expected);

  expected.push_back("TWINE_PASSWORD=");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recordedEnvironment("twine"), expected);

  EXPECT_EQ(record("python3", "cwd"), work);
  EXPECT_EQ(record("twine", "cwd"), work);
}

TEST_F(PublishRun, SkipsTheBuildByDefaultAndLogsTheUploadOnce) {
  for (const char* skip : {"", "true"}) {
    SCOPED_TRACE(std::string("PLUGIN_SKIP_BUILD: ") + (*skip ? skip : "unset"));
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh);
    invocation.environment["FAKE_TWINE_WRITE_1"] = "1:Uploading distributions\n";
    if (*skip) invocation.environment["PLUGIN_SKIP_BUILD"] = skip;

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_FALSE(fileExists(fresh.path() + "/python3.argv"));
    EXPECT_TRUE(fileExists(fresh.path() + "/twine.argv"));
    expectLogEntries(outcome.standardError, {"Output: Uploading distributions\n"});
  }
}

struct StepsCase {
  const char* description;
  Variables tools;  // FAKE_* settings
  int exitCode;
  std::string standardOutput;
  Strings logEntries;
  bool uploadRuns;
};

TEST_F(PublishRun, BuildsThenUploadsAndStopsAtTheFirstFailure) {
  enableBuild();
  const StepsCase cases[] = {
      {"both steps are logged in order and nothing is printed on success",
       {{"FAKE_PYTHON3_WRITE_1", "1:running sdist\n"}, {"FAKE_TWINE_WRITE_1", "1:Uploading\n"}},
       0,
       "",
       {"Output: running sdist\n", "Output: Uploading\n"},
       true},
      {"a failed build stops the run with its output and status",
       {{"FAKE_PYTHON3_WRITE_1", "1:error: no setup.py\n"}, {"FAKE_PYTHON3_EXIT", "3"}},
       1,
       "error: no setup.py\n: exit status 3\n",
       {},
       false},
      {"a failed upload after a good build keeps the build's log entry",
       {{"FAKE_PYTHON3_WRITE_1", "1:built\n"}, {"FAKE_TWINE_WRITE_1", "1:x\n"}, {"FAKE_TWINE_EXIT", "2"}},
       1,
       "x\n: exit status 2\n",
       {"Output: built\n"},
       true},
  };
  for (const StepsCase& test : cases) {
    SCOPED_TRACE(test.description);
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh, test.tools);

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), test.exitCode);
    EXPECT_EQ(outcome.standardOutput, test.standardOutput);
    expectLogEntries(outcome.standardError, test.logEntries);
    EXPECT_EQ(fileExists(fresh.path() + "/twine.argv"), test.uploadRuns);
  }
}

struct OutputCase {
  const char* description;
  Strings writes;  // FD:BYTES steps
  std::string captured;
};

const OutputCase kOutputCases[] = {
    {"no output at all", {}, ""},
    {"output without a final line feed", {"1:half a line"}, "half a line"},
    {"percent signs and format directives", {"1:100% %s %n %d %%\n"}, "100% %s %n %d %%\n"},
    {"both streams in the order written",
     {"1:out one\n", "2:err one\n", "1:out two", "2: err two\n"},
     "out one\nerr one\nout two err two\n"},
    {"bytes that are not text, and inner blank lines", {"1:\x01\xff\xfe\n\n\t\r\n"}, "\x01\xff\xfe\n\n\t\r\n"},
};

TEST_F(PublishRun, LogsASuccessfulToolsOutputByteForByte) {
  for (const OutputCase& test : kOutputCases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    for (std::size_t i = 0; i < test.writes.size(); ++i) {
      invocation.environment["FAKE_TWINE_WRITE_" + std::to_string(i + 1)] = test.writes[i];
    }

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 0);
    EXPECT_EQ(outcome.standardOutput, "");
    expectLogEntries(outcome.standardError, {"Output: " + test.captured});
  }
}

TEST_F(PublishRun, PutsAFailedToolsOutputByteForByteInFrontOfTheCause) {
  for (const OutputCase& test : kOutputCases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    for (std::size_t i = 0; i < test.writes.size(); ++i) {
      invocation.environment["FAKE_TWINE_WRITE_" + std::to_string(i + 1)] = test.writes[i];
    }
    invocation.environment["FAKE_TWINE_EXIT"] = "1";

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.standardOutput, test.captured + ": exit status 1\n");
    EXPECT_EQ(outcome.standardError, "");
  }
}

struct ZoneCase {
  const char* zone;
  long offsetSeconds;  // east of UTC
};

// "YYYY/MM/DD HH:MM:SS " read back as seconds since the epoch, as if UTC.
time_t headerAsUtc(const std::string& header) {
  struct tm fields {};
  EXPECT_EQ(sscanf(header.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                   &fields.tm_hour, &fields.tm_min, &fields.tm_sec),
            6)
      << header;
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return timegm(&fields);
}

TEST_F(PublishRun, DatesTheLogEntryInLocalTime) {
  const ZoneCase cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 5 * 3600 + 1800}, {"<-10>10", -10 * 3600}};
  for (const ZoneCase& test : cases) {
    SCOPED_TRACE(test.zone);
    Invocation invocation = this->invocation;
    invocation.environment["TZ"] = test.zone;
    time_t before = time(nullptr);
    Outcome outcome = runWendrake(invocation);
    time_t after = time(nullptr);

    ASSERT_EQ(outcome.exitCode(), 0);
    expectLogEntries(outcome.standardError, {"Output: "});
    time_t logged = headerAsUtc(outcome.standardError.substr(0, 20)) - test.offsetSeconds;
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
  }
}

}  // namespace
