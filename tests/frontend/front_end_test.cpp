/*
 * Drives a whole front end through its preparation and its runs. Preparing completes the settings
 * and commands; running then answers the words itself or calls the action, and returns an Outcome.
 * The fixture's output, error output and count of action runs show which path was taken. Several
 * tests replace the out or err pointer with a failing stream, to show that a failed write costs
 * text but leaves the outcome as it was.
 */
#include "frontend/front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/builtin_options.h"
#include "frontend/help_command.h"
#include "screen_fixture.h"

namespace {

using screen_fixture::FailingStream;
using screen_fixture::golden;
using screen_fixture::ProgramFrontEnd;

TEST(HelpName, IsTheLastElementOfArgumentZero) {
  // Trailing slashes are dropped before the last element is taken, so relative/dir//pypi-publish//
  // gives pypi-publish. An empty argument gives a dot and slashes alone give one slash, so the
  // help name is not empty even then.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"wendrake", "wendrake"},
      {"./wendrake", "wendrake"},
      {"/usr/bin/wendrake", "wendrake"},
      {"/usr/bin/wendrake/", "wendrake"},
      {"relative/dir//pypi-publish//", "pypi-publish"},
      {"/opt/tool name", "tool name"},
  };
  for (const auto& [argument0, helpName] : cases) EXPECT_EQ(helpNameOf(argument0), helpName) << argument0;
}

// Keeps the table's order and leaves aliases in one string, as in "help, h", so a comparison
// checks position as well as presence.
std::vector<std::string> namesOf(const std::vector<SettingSpec>& settings) {
  std::vector<std::string> names;
  for (const SettingSpec& spec : settings) names.push_back(spec.names);
  return names;
}

TEST(Preparation, PutsTheHelpCommandFirstAndAppendsHelpThenVersion) {
  ProgramFrontEnd program("/usr/bin/pypi-publish");
  Command own;
  own.name = "deploy";
  program.frontEnd.commands.push_back(own);
  program.frontEnd.prepare();

  // The first six come from the fixture's own settings; preparation adds the last two behind them.
  const std::vector<std::string> expected = {"repository", "username",  "password",  "setupfile",
                                             "distributions", "skip_build", "help, h", "version, v"};
  EXPECT_EQ(namesOf(program.frontEnd.settings), expected);
  ASSERT_EQ(program.frontEnd.commands.size(), 2u);
  // The help command goes in front of deploy although deploy was added before the preparation.
  // Each help name joins the last element of argument zero with the command's name.
  EXPECT_EQ(program.frontEnd.commands[0].name, "help");
  EXPECT_EQ(program.frontEnd.commands[0].helpName, "pypi-publish help");
  EXPECT_EQ(program.frontEnd.commands[1].helpName, "pypi-publish deploy");

  // A second preparation changes nothing.
  std::vector<SettingSpec> settings = program.frontEnd.settings;
  program.frontEnd.prepare();
  EXPECT_EQ(program.frontEnd.settings, settings);
  EXPECT_EQ(program.frontEnd.commands.size(), 2u);
}

TEST(Preparation, AppendsNoOptionThatIsAlreadyDefinedIdentically) {
  ProgramFrontEnd program;
  // The reversed order matters: preparation must leave both where they stand, not move them into
  // its own order.
  program.frontEnd.settings = {versionOption(), helpOption()};
  program.frontEnd.prepare();
  EXPECT_EQ(namesOf(program.frontEnd.settings), (std::vector<std::string>{"version, v", "help, h"}));

  // Only an identical definition counts: one that differs in its usage does not.
  ProgramFrontEnd differing;
  differing.frontEnd.settings = {SettingSpec::boolean("version, v", "show the version", "", false)};
  differing.frontEnd.prepare();
  // The names alone are not compared, so "version, v" now stands in the table twice.
  EXPECT_EQ(namesOf(differing.frontEnd.settings), (std::vector<std::string>{"version, v", "help, h", "version, v"}));
}

TEST(FrontEndRun, PreparesOnlyOnceOverTwoRuns) {
  ProgramFrontEnd program;
  EXPECT_EQ(program.run({"--help"}), Outcome::kDone);
  EXPECT_EQ(program.run({"--help"}), Outcome::kDone);
  // Had the second run appended the options or the help command again, its screen would differ
  // from the first.
  EXPECT_EQ(program.out.text, golden("app_help.txt") + golden("app_help.txt"));
  EXPECT_EQ(program.frontEnd.commands.size(), 1u);
  // Six settings of the fixture plus help and version; the one command counted above is help.
  EXPECT_EQ(program.frontEnd.settings.size(), 8u);
}

TEST(FrontEndRun, AnswersABadBooleanInTheEnvironmentWithItsMessageAlone) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"--help"}, {"--version"}, {"help"}, {"--nope"}}) {
    // The space after yes belongs to the value and is neither trimmed nor accepted, which is why
    // the message has two spaces before "as". The environment is checked before the words, so even
    // --version and the undefined --nope get this answer.
    ProgramFrontEnd program("wendrake", "unknown", {{"PLUGIN_SKIP_BUILD", "yes "}});
    EXPECT_EQ(program.run(words), Outcome::kBadEnvironmentValue);
    EXPECT_EQ(program.out.text,
              "could not parse yes  as bool value for flag skip_build: "
              "parseBoolean: parsing \"yes \": invalid syntax\n");
    EXPECT_EQ(program.err.text, "");
    EXPECT_EQ(program.actionRuns, 0);
  }
}

struct BrokenOutputCase {
  const char* description;
  std::vector<std::string> words;
  std::string kept;  // what reaches the stream before it breaks
};

TEST(FrontEndRun, DropsTheScreenAfterAFailedWriteAndKeepsTheOutcome) {
  const std::pair<std::vector<std::string>, Outcome> answers[] = {
      {{"--help"}, Outcome::kDone},
      {{"--nope"}, Outcome::kUsageError},
      {{"-h", "--help"}, Outcome::kUsageError},
      {{"help"}, Outcome::kDone},
      {{"help", "help"}, Outcome::kDone},
      {{"help", ""}, Outcome::kDone},
      {{"help", "-v"}, Outcome::kUsageError},
  };
  for (const auto& [words, outcome] : answers) {
    // With this variable set, a failed screen is reported on the error output, so the test can see
    // that the failure was noticed although the outcome does not change.
    ProgramFrontEnd program("wendrake", "unknown", {{"CLI_TEMPLATE_ERROR_DEBUG", "yes"}});
    FailingStream out(0);
    program.frontEnd.out = &out;
    // Naming the case by its first word needs at least one word in each entry of the table.
    EXPECT_EQ(program.run(words), outcome) << words.front();
    EXPECT_EQ(out.text, "") << words.front();
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(program.err.text.rfind("CLI TEMPLATE ERROR: ", 0), 0u) << words.front();
    // The first line feed is also the last character, so exactly one line was written.
    EXPECT_EQ(program.err.text.find('\n'), program.err.text.size() - 1) << words.front() << ": one line";
    EXPECT_EQ(program.actionRuns, 0);
  }
}

TEST(FrontEndRun, KeepsTheUsageMessageWhenOnlyTheScreenFails) {
  const BrokenOutputCase cases[] = {
      {"an undefined option", {"--nope"}, "Incorrect Usage. flag provided but not defined: -nope\n\n"},
      {"two forms of the help option", {"--help", "-h"}, "Cannot use two forms of the same flag: h help\n"},
      {"an undefined option of the help command", {"help", "--version"},
       "Incorrect Usage: flag provided but not defined: -version\n\n"},
      {"two forms within the help command", {"help", "-h", "--help"},
       "Cannot use two forms of the same flag: h help\n\n"},
  };
  for (const BrokenOutputCase& c : cases) {
    ProgramFrontEnd program;  // CLI_TEMPLATE_ERROR_DEBUG unset: the failure stays silent
    // One write is accepted and the next refused. The message and the empty line after it must
    // therefore go out in a single write, or the kept text would be cut short; the second attempt
    // is the screen.
    FailingStream out(1);
    program.frontEnd.out = &out;
    EXPECT_EQ(program.run(c.words), Outcome::kUsageError) << c.description;
    EXPECT_EQ(out.text, c.kept) << c.description;
    EXPECT_EQ(out.attempts, 2u) << c.description;
    EXPECT_EQ(program.err.text, "") << c.description;
  }
}

TEST(FrontEndRun, EndsWithAnUnknownTopicEvenWhenTheMessageCannotBeWritten) {
  ProgramFrontEnd program;
  FailingStream err(0);
  program.frontEnd.err = &err;
  // The message is tried once, and its failure does not replace the outcome that names the real
  // cause.
  EXPECT_EQ(program.run({"help", "nope"}), Outcome::kUnknownHelpTopic);
  EXPECT_EQ(err.attempts, 1u);
  EXPECT_EQ(program.out.text, "");
  EXPECT_EQ(program.actionRuns, 0);
}

TEST(FrontEndRun, HandsTheRunActionTheResolvedOptions) {
  ProgramFrontEnd program("wendrake", "unknown", {{"PYPI_USERNAME", "env-user"}});
  // The command line wins over PYPI_USERNAME. The plain words after it name no command, so the run
  // action is called instead of a help answer.
  EXPECT_EQ(program.run({"--username", "cli-user", "extra", "words"}), Outcome::kDone);
  EXPECT_EQ(program.actionRuns, 1);
  EXPECT_EQ(program.seenUsername, "cli-user");
}

TEST(FrontEndRun, LeavesAFailedRunActionsErrorToTheActionToWrite) {
  ProgramFrontEnd failing;
  // The text boom reaches neither stream: run turns the error into kActionFailed, so an action has
  // to write its own message before it returns.
  failing.frontEnd.action = [](const OptionSet&) -> Result<void> { return tl::unexpected(Error("boom")); };
  EXPECT_EQ(failing.run({}), Outcome::kActionFailed);
  EXPECT_EQ(failing.out.text, "");
  EXPECT_EQ(failing.err.text, "");
}

}  // namespace
