/*
 * Compares the help screens and the version line with golden texts and checks what a failing
 * output does to them. A case sets up a front end, lets a writing function run on it and then
 * reads both outputs. Front ends that show a help screen are prepared first, because preparation
 * adds the help command and the built-in options. A failed screen stops at the failed write and is
 * reported only if CLI_TEMPLATE_ERROR_DEBUG holds a value, whereas a failed version line is not
 * reported at all.
 */
#include "frontend/help_screens.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen_fixture.h"

namespace {

using screen_fixture::Environment;
using screen_fixture::FailingStream;
using screen_fixture::golden;
using screen_fixture::ProgramFrontEnd;

struct ScreenCase {
  const char* description;
  std::string argument0;
  std::string version;
  // A function instead of a topic, so that screens written by different functions fit one table.
  std::function<void(const FrontEnd&)> write;
  const char* goldenFile;
};

// This and the next two pass one front end for both parameters, which gives the writing functions
// the single-argument shape the tables hold.
void appHelp(const FrontEnd& frontEnd) { writeAppHelp(frontEnd, frontEnd); }
void versionLine(const FrontEnd& frontEnd) { writeVersionLine(frontEnd, frontEnd); }
std::function<void(const FrontEnd&)> commandHelp(std::string topic) {
  // The topic is captured by copy because the returned function outlives this call. The
  // expectation also holds on a failing stream: only an unknown topic counts as an error here, not
  // a screen that could not be written.
  return [topic](const FrontEnd& frontEnd) { EXPECT_TRUE(writeCommandHelp(frontEnd, frontEnd, topic)); };
}

TEST(HelpScreens, MatchTheirGoldenTextsByteForByte) {
  const std::string installed = "/usr/local/bin/wendrake";
  const std::string renamed = "/opt/ci/pypi-publish";
  // Cases that share a golden file state what has no influence: the alias h gives the same screen
  // as help, the command list does not depend on the version, and the version line keeps the
  // program's name when the executable is renamed.
  const ScreenCase cases[] = {
      {"application help", installed, "unknown", appHelp, "app_help.txt"},
      {"application help without a version", installed, "", appHelp, "app_help_noversion.txt"},
      {"application help of a renamed program", renamed, "unknown", appHelp, "app_help_renamed.txt"},
      {"version line", installed, "unknown", versionLine, "version_line.txt"},
      {"version line without a version", installed, "", versionLine, "version_line_noversion.txt"},
      {"version line of a renamed program keeps the name", renamed, "unknown", versionLine, "version_line.txt"},
      {"help screen of the help command", installed, "unknown", commandHelp("help"), "command_help.txt"},
      {"help screen of the help command by its alias", installed, "unknown", commandHelp("h"), "command_help.txt"},
      {"help screen of the help command, renamed", renamed, "unknown", commandHelp("help"),
       "command_help_renamed.txt"},
      {"command list", installed, "unknown", commandHelp(""), "command_list.txt"},
      {"command list without a version", installed, "", commandHelp(""), "command_list.txt"},
      {"command list of a renamed program", renamed, "unknown", commandHelp(""), "command_list_renamed.txt"},
  };
  for (const ScreenCase& c : cases) {
    ProgramFrontEnd program(c.argument0, c.version);
    // Must come before the writing, since the topics help and h find their command only once
    // preparation has added it.
    program.frontEnd.prepare();
    c.write(program.frontEnd);
    EXPECT_EQ(program.out.text, golden(c.goldenFile)) << c.description;
    EXPECT_EQ(program.err.text, "") << c.description;
  }
}

TEST(HelpScreens, AreComputedFromTheSettingsTable) {
  ProgramFrontEnd program("tool", "1.0");
  // Set apart from argument zero, which supplies only the help name; the name shown in the version
  // line is this field.
  program.frontEnd.name = "tool";
  program.frontEnd.usage = "";
  // Replaces the whole table before the preparation, which then appends help and version to this
  // single row.
  program.frontEnd.settings = {SettingSpec::text("output, o", "where to write `FILE`", "OUT")};
  program.frontEnd.prepare();
  writeAppHelp(program.frontEnd, program.frontEnd);
  EXPECT_EQ(program.out.text, golden("app_help_custom.txt"));
}

TEST(HelpScreens, ShowTheBuiltInDefaultsWhateverTheEnvironmentHolds) {
  // Both variables would change option values in a run, but the screen has to equal the one made
  // with an empty environment.
  ProgramFrontEnd program("wendrake", "unknown",
                          {{"PLUGIN_USERNAME", "someone"}, {"PLUGIN_REPOSITORY", "https://example.org/"}});
  program.frontEnd.prepare();
  writeAppHelp(program.frontEnd, program.frontEnd);
  EXPECT_EQ(program.out.text, golden("app_help.txt"));
}

TEST(HelpCommandTopics, NameNoCommandUnlessTheyMatchExactly) {
  // Covers other case, a trailing space, an unrelated word, an option-like word and a longer word
  // that starts with help. The message quotes the topic unchanged, so "help " keeps its space
  // inside the quotes.
  for (const char* topic : {"HELP", "H", "help ", "x", "--help", "helpx"}) {
    ProgramFrontEnd program;
    program.frontEnd.prepare();
    Result<void> written = writeCommandHelp(program.frontEnd, program.frontEnd, topic);
    ASSERT_FALSE(written) << topic;
    EXPECT_EQ(written.error().message(), "No help topic for '" + std::string(topic) + "'");
    EXPECT_EQ(program.out.text, "") << "nothing is written for " << topic;
    EXPECT_EQ(program.err.text, "") << "the caller writes the message, not the screen";
  }
}

struct FailureCase {
  const char* description;
  std::function<void(const FrontEnd&)> write;
};

TEST(HelpScreens, DropTheRestOfAScreenWhenTheOutputFails) {
  const FailureCase cases[] = {
      {"application help", appHelp},
      {"help screen of the help command", commandHelp("help")},
      {"command list", commandHelp("")},
  };
  // A variable that is set but empty counts the same as one that is not set; only a value turns
  // the report on.
  const std::pair<Environment, bool> debugSettings[] = {
      {{}, false},
      {{{"CLI_TEMPLATE_ERROR_DEBUG", ""}}, false},
      {{{"CLI_TEMPLATE_ERROR_DEBUG", "1"}}, true},
  };
  for (const FailureCase& c : cases) {
    for (const auto& [environment, reported] : debugSettings) {
      ProgramFrontEnd program("wendrake", "unknown", environment);
      FailingStream out(0);
      program.frontEnd.out = &out;
      program.frontEnd.prepare();
      c.write(program.frontEnd);
      EXPECT_EQ(out.text, "") << c.description;
      EXPECT_EQ(out.attempts, 1u) << c.description << ": nothing further is attempted";
      if (reported) {
        const std::string prefix = "CLI TEMPLATE ERROR: ";
        EXPECT_EQ(program.err.text.substr(0, prefix.size()), prefix) << c.description;
        // The extra one stands for the closing line feed, so at least one character must describe
        // the failure.
        EXPECT_GT(program.err.text.size(), prefix.size() + 1) << c.description << ": the failure is described";
        EXPECT_EQ(program.err.text.find('\n'), program.err.text.size() - 1) << c.description << ": one line";
      } else {
        EXPECT_EQ(program.err.text, "") << c.description;
      }
    }
  }
}

TEST(VersionLine, IsOneWriteWhoseFailureIsIgnored) {
  // Reporting is switched on here, so the empty error output below shows that this failure is
  // ignored, not merely kept silent by the environment.
  ProgramFrontEnd program("wendrake", "1.2.3", {{"CLI_TEMPLATE_ERROR_DEBUG", "1"}});
  FailingStream out(0);
  program.frontEnd.out = &out;
  writeVersionLine(program.frontEnd, program.frontEnd);
  EXPECT_EQ(out.attempts, 1u);
  EXPECT_EQ(program.err.text, "");

  // Room for a single write is enough for the whole line, which shows that the line feed goes out
  // together with the text.
  FailingStream accepting(1);
  program.frontEnd.out = &accepting;
  writeVersionLine(program.frontEnd, program.frontEnd);
  EXPECT_EQ(accepting.attempts, 1u);
  EXPECT_EQ(accepting.text, "wendrake version 1.2.3\n");
}

}  // namespace
