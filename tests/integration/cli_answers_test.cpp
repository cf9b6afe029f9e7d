// The front end's own answers, through the built program: help screens, the
// version line, usage errors and the help command, each with its exact
// output, exit status and no tool run.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/golden.h"
#include "support/integration_fixture.h"
#include "version.h"

namespace {

// Runs the built program with command lines that it answers by itself and compares what comes back
// byte for byte. Most cases are table rows handed to expectAnswers, which gives every row a fresh
// record directory, so a missing python3.argv or twine.argv shows that this very row started no
// tool. The expected screens are golden files, adapted by appHelp to the version text of the
// build. The last three tests call runWendrake directly, because they need a publish run, a broken
// standard output or another argument 0.
const std::string kVersion = kVersionText;

// The application help screen of this build. The golden texts hold the
// screens of the version "unknown" and of an empty version; a build with
// another version text shows it on the VERSION line.
std::string appHelp(const std::string& goldenBase = "app_help") {
  // Putting an empty version into the normal screen would leave an indented blank line under
  // VERSION, so such a build has golden files of its own, for example
  // app_help_renamed_noversion.txt for the base "app_help_renamed".
  if (kVersion.empty()) return golden(goldenBase + "_noversion.txt");
  std::string screen = golden(goldenBase + ".txt");
  // The search takes the heading together with its value, so the word "unknown" elsewhere on the
  // screen could not be replaced by mistake. With version 1.2 the block becomes "VERSION:\n
  // 1.2\n".
  const std::string line = "VERSION:\n   unknown\n";
  std::size_t at = screen.find(line);
  // ASSERT_NE cannot be used in a function that returns a value. If the block is missing, this
  // records the failure and replace then throws std::out_of_range for npos, so no unadapted screen
  // gets compared.
  EXPECT_NE(at, std::string::npos);
  return screen.replace(at, line.size(), "VERSION:\n   " + kVersion + "\n");
}

// With an empty version text the expected line still keeps the space after "version".
std::string versionLine() { return "wendrake version " + kVersion + "\n"; }

// One command line and its complete answer. Both streams are compared in full, so an empty string
// means that nothing may be written there.
struct AnswerCase {
  const char* description;
  Strings words;
  std::string standardOutput;
  std::string standardError;
  int exitStatus;
  // Last and with a default, so that rows without variables of their own can leave it out.
  Variables environment = {};
};

class CliAnswers : public IntegrationTest {
 protected:
  // The tools are installed although no answer may start them: a run begun by mistake then finds
  // them and leaves its record.
  CliAnswers() {
    installPublishingTools();
  }

  // Mismatches are collected over all rows, but a program that did not exit normally ends the
  // whole table, since the fatal assertion returns from this function.
  void expectAnswers(const std::vector<AnswerCase>& cases) {
    for (const AnswerCase& test : cases) {
      SCOPED_TRACE(test.description);
      TemporaryDirectory fresh;
      Invocation invocation = recordingInto(fresh);
      invocation.environment["PLUGIN_SKIP_BUILD"] = "false";  // a run would start both tools
      // Applied after the default above, so a row can replace it: the row with
      // PLUGIN_SKIP_BUILD=maybe overrides "false".
      for (const auto& [name, value] : test.environment) invocation.environment[name] = value;
      invocation.arguments = test.words;
      Outcome outcome = runWendrake(invocation);
      // Must come before exitCode, which has a meaning only for a process that exited.
      ASSERT_TRUE(outcome.exited());
      EXPECT_EQ(outcome.standardOutput, test.standardOutput);
      EXPECT_EQ(outcome.standardError, test.standardError);
      EXPECT_EQ(outcome.exitCode(), test.exitStatus);
      EXPECT_FALSE(fileExists(fresh.path() + "/python3.argv")) << "the build tool ran";
      EXPECT_FALSE(fileExists(fresh.path() + "/twine.argv")) << "the upload tool ran";
    }
  }
};

// Precedence does not depend on the order of the words: {"-v", "-h"} still gives the help screen.
// The version option in turn wins over a command word behind it. The row with PLUGIN_USERNAME and
// PLUGIN_REPOSITORY set expects the unchanged screen, so values from the environment must not show
// up as defaults.
TEST_F(CliAnswers, AnswerTheHelpAndVersionOptions) {
  expectAnswers({
      {"--help", {"--help"}, appHelp(), "", 0},
      {"-h", {"-h"}, appHelp(), "", 0},
      {"one dash and two mean the same", {"-help"}, appHelp(), "", 0},
      {"-h given twice is no failure", {"-h", "-h"}, appHelp(), "", 0},
      {"--help=true", {"--help=true"}, appHelp(), "", 0},
      {"help wins over version", {"--help", "--version"}, appHelp(), "", 0},
      {"help wins over version in either order", {"-v", "-h"}, appHelp(), "", 0},
      {"settings given with help change nothing", {"--username", "someone", "--help"}, appHelp(), "", 0},
      {"the screen shows the built-in defaults", {"--help"}, appHelp(), "", 0,
       {{"PLUGIN_USERNAME", "someone"}, {"PLUGIN_REPOSITORY", "https://example.org/"}}},
      {"--version", {"--version"}, versionLine(), "", 0},
      {"-v", {"-v"}, versionLine(), "", 0},
      {"version is answered before a command word", {"-v", "help"}, versionLine(), "", 0},
  });
}

// Usage errors go to standard output with status 2, and standard error stays empty. A parse
// failure is followed by a blank line and the help screen, a clash of two forms by the screen
// directly. The bad environment value is the exception: its message stands alone, without a
// screen, even when help was asked for.
TEST_F(CliAnswers, AnswerUsageErrorsWithTheMessageAndTheHelpScreen) {
  // Used for parse failures of the application's options only. The help command writes "Incorrect
  // Usage: " with a colon, so the two prefixes cannot be shared.
  const std::string incorrect = "Incorrect Usage. ";
  expectAnswers({
      {"an undefined option", {"--nope"}, incorrect + "flag provided but not defined: -nope\n\n" + appHelp(), "", 2},
      {"an undefined option before help", {"--nope", "--help"},
       incorrect + "flag provided but not defined: -nope\n\n" + appHelp(), "", 2},
      {"an undefined option after help", {"--help", "--nope"},
       incorrect + "flag provided but not defined: -nope\n\n" + appHelp(), "", 2},
      {"the hyphenated name of skip_build", {"--skip-build"},
       incorrect + "flag provided but not defined: -skip-build\n\n" + appHelp(), "", 2},
      {"a bad option word", {"---x"}, incorrect + "bad flag syntax: ---x\n\n" + appHelp(), "", 2},
      {"a text option without its value", {"--username"},
       incorrect + "flag needs an argument: -username\n\n" + appHelp(), "", 2},
      {"an empty boolean value", {"--skip_build="},
       incorrect + "invalid boolean value \"\" for -skip_build: parseBoolean: parsing \"\": invalid syntax\n\n" +
           appHelp(),
       "", 2},
      {"a bad value for the help option", {"--help=yes"},
       incorrect + "invalid boolean value \"yes\" for -help: parseBoolean: parsing \"yes\": invalid syntax\n\n" +
           appHelp(),
       "", 2},
      {"both forms of the help option", {"-h", "--help"},
       "Cannot use two forms of the same flag: h help\n" + appHelp(), "", 2},
      {"both forms of the help option the other way", {"--help", "-h"},
       "Cannot use two forms of the same flag: h help\n" + appHelp(), "", 2},
      {"both forms of the version option", {"--version", "-v"},
       "Cannot use two forms of the same flag: v version\n" + appHelp(), "", 2},
      {"two forms are reported before a parse failure", {"-h", "--help", "--nope"},
       "Cannot use two forms of the same flag: h help\n" + appHelp(), "", 2},
      {"a bad skip_build in the environment stops even help", {"--help"},
       "could not parse maybe as bool value for flag skip_build: parseBoolean: parsing \"maybe\": invalid syntax\n",
       "", 2, {{"PLUGIN_SKIP_BUILD", "maybe"}}},
  });
}

// An unknown topic is the one answer here on standard error, with status 3; usage errors of the
// command keep status 2 and standard output, but show the command's own screen. A help option
// beats an unknown topic, as in {"help", "nothing", "--help"}, while after "--" the same word is
// itself the topic.
TEST_F(CliAnswers, RunTheHelpCommand) {
  const std::string commandHelp = golden("command_help.txt");
  // Expected for an empty topic only. {"help"} without a topic gives the application screen
  // instead.
  const std::string commandList = golden("command_list.txt");
  expectAnswers({
      {"help alone", {"help"}, appHelp(), "", 0},
      {"h alone", {"h"}, appHelp(), "", 0},
      {"help after the terminator", {"--", "help"}, appHelp(), "", 0},
      {"help after a setting", {"--username", "x", "h"}, appHelp(), "", 0},
      {"help help", {"help", "help"}, commandHelp, "", 0},
      {"help h", {"help", "h"}, commandHelp, "", 0},
      {"h help", {"h", "help"}, commandHelp, "", 0},
      {"help --help", {"help", "--help"}, commandHelp, "", 0},
      {"help -h", {"help", "-h"}, commandHelp, "", 0},
      {"a topic followed by --help", {"help", "nothing", "--help"}, commandHelp, "", 0},
      {"only the first topic counts", {"help", "help", "nothing", "more"}, commandHelp, "", 0},
      {"an empty topic lists the commands", {"help", ""}, commandList, "", 0},
      {"--help=false asks for no help", {"help", "--help=false", "h"}, commandHelp, "", 0},
      {"an unknown topic", {"help", "nope"}, "", "No help topic for 'nope'\n", 3},
      {"topics are case sensitive", {"h", "HELP"}, "", "No help topic for 'HELP'\n", 3},
      {"a topic after the command's terminator", {"help", "--", "--help"}, "", "No help topic for '--help'\n", 3},
      {"a lone dash is a topic", {"help", "-"}, "", "No help topic for '-'\n", 3},
      {"the command has no version option", {"help", "--version"},
       "Incorrect Usage: flag provided but not defined: -version\n\n" + commandHelp, "", 2},
      {"nor a -v", {"help", "-v"}, "Incorrect Usage: flag provided but not defined: -v\n\n" + commandHelp, "", 2},
      {"an undefined option after a topic", {"help", "help", "--nope"},
       "Incorrect Usage: flag provided but not defined: -nope\n\n" + commandHelp, "", 2},
      {"a bad value for its help option", {"help", "-h=2"},
       "Incorrect Usage: invalid boolean value \"2\" for -h: parseBoolean: parsing \"2\": invalid syntax\n\n" +
           commandHelp,
       "", 2},
      {"both forms of its help option", {"help", "-h", "--help"},
       "Cannot use two forms of the same flag: h help\n\n" + commandHelp, "", 2},
  });
}

// The counterpart to the tables above: these words must not be answered. In {"-", "help"} the dash
// already takes the command's place, so the word behind it is not looked up.
TEST_F(CliAnswers, LeaveWordsThatNameNoCommandToThePublishRun) {
  const std::pair<const char*, Strings> cases[] = {
      {"a plain word", {"HELP"}},
      {"a lone dash", {"-", "help"}},
      {"help after a plain word is no option", {"deploy", "--help"}},
      {"--help=false", {"--help=false"}},
  };
  for (const auto& [description, words] : cases) {
    SCOPED_TRACE(description);
    TemporaryDirectory fresh;
    Invocation invocation = recordingInto(fresh);
    invocation.arguments = words;
    Outcome outcome = runWendrake(invocation);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.exitCode(), 0);
    // Also shows that a run does leave this record, which the checks for its absence in
    // expectAnswers rely on.
    EXPECT_TRUE(fileExists(fresh.path() + "/twine.argv")) << "the publish run took place";
  }
}

// A write to a pipe without a reader raises SIGPIPE, which kills a process by default. The program
// has to survive that and report the status it would have given anyway, so --nope still ends with
// 2.
TEST_F(CliAnswers, KeepTheExitStatusWhenStandardOutputIsClosed) {
  const std::pair<Strings, int> cases[] = {
      {{"--help"}, 0}, {{"--version"}, 0}, {{"--nope"}, 2}, {{"help", "help"}, 0}, {{"help", ""}, 0},
  };
  for (const auto& [words, status] : cases) {
    SCOPED_TRACE(words.front());
    for (bool debug : {false, true}) {
      // A copy that hides the fixture's member, so the debug variable of one pass does not reach
      // the next.
      Invocation invocation = this->invocation;
      invocation.arguments = words;
      invocation.brokenStandardOutput = true;
      if (debug) invocation.environment["CLI_TEMPLATE_ERROR_DEBUG"] = "1";
      Outcome outcome = runWendrake(invocation);
      ASSERT_TRUE(outcome.exited()) << "killed by signal " << outcome.signal();
      EXPECT_EQ(outcome.exitCode(), status);
      // The --nope row counts as a screen too, because its message comes with the help screen. The
      // version line reports no template error even with the debug variable set.
      bool isScreen = words.front() != "--version";
      if (debug && isScreen) {
        EXPECT_EQ(outcome.standardError.rfind("CLI TEMPLATE ERROR: ", 0), 0u) << outcome.standardError;
        // The first newline being the last character means exactly one line. For empty text both
        // sides would be npos and agree, so the prefix check above is needed as well.
        EXPECT_EQ(outcome.standardError.find('\n'), outcome.standardError.size() - 1) << "one line";
      } else {
        EXPECT_EQ(outcome.standardError, "");
      }
    }
  }
}

// The screens take the last path component of argument 0, here pypi-publish, with or without a
// trailing slash. The version line keeps "wendrake" whatever the program is called.
TEST_F(CliAnswers, ShowTheNameOfARenamedProgramInTheUsageLinesOnly) {
  // Rows hold no status or error text, because each of them must succeed with 0 and an empty
  // standard error.
  const struct {
    const char* description;
    std::string argument0;
    Strings words;
    std::string standardOutput;
  } cases[] = {
      {"application help", "/opt/ci/pypi-publish", {"--help"}, appHelp("app_help_renamed")},
      {"help screen of help", "/opt/ci/pypi-publish", {"help", "help"}, golden("command_help_renamed.txt")},
      {"command list", "/opt/ci/pypi-publish", {"help", ""}, golden("command_list_renamed.txt")},
      {"the version line keeps the name", "/opt/ci/pypi-publish", {"--version"}, versionLine()},
      {"a trailing slash is dropped", "/opt/ci/pypi-publish/", {"help", "h"}, golden("command_help_renamed.txt")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.description);
    Invocation invocation = this->invocation;
    invocation.argument0 = test.argument0;
    invocation.arguments = test.words;
    Outcome outcome = runWendrake(invocation);
    ASSERT_TRUE(outcome.exited());
    EXPECT_EQ(outcome.exitCode(), 0);
    EXPECT_EQ(outcome.standardOutput, test.standardOutput);
    EXPECT_EQ(outcome.standardError, "");
  }
}

}  // namespace
