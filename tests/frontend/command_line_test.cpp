/*
 * Runs readCommandLine over a small settings table and checks which mistake is answered first,
 * with what text and with which Outcome. The screen callback writes into the same output as the
 * message, so a single string shows the order of message, empty line and screen. A bad environment
 * value is answered before the command line and without a screen, while a mistake in the command
 * line shows the screen once. On success nothing is written and the OptionSet holds the values and
 * the words left over.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/builtin_options.h"
#include "screen_fixture.h"

namespace {

using screen_fixture::Environment;
using screen_fixture::ProgramFrontEnd;
using Words = std::vector<std::string>;

struct AnswerCase {
  const char* description;
  // Held by reference, so a case has to name a style object that outlives the table, not a
  // temporary.
  const UsageAnswerStyle& style;
  Words words;
  std::string written;  // "<screen>" stands where the screen is written
};

// Reads `words` against a boolean with an environment variable and the help
// option; the screen is a marker, so what the answer writes around it shows.
struct Reading {
  explicit Reading(Environment environment = {}) : program("wendrake", "unknown", std::move(environment)) {}

  tl::expected<OptionSet, Outcome> read(const UsageAnswerStyle& style, const Words& words) {
    const std::vector<SettingSpec> settings = {SettingSpec::boolean("dry_run", "do nothing", "DRY_RUN", false),
                                               helpOption()};
    // The callback reaches the counter and the output through this, so the Reading must be alive
    // whenever it runs.
    return readCommandLine(program.frontEnd, settings, words, style, [this] {
      ++screens;
      (void)program.frontEnd.out->write("<screen>");
    });
  }

  ProgramFrontEnd program;
  int screens = 0;
};

TEST(CommandLineReading, AnswersUsageErrorsInTheApplicationsAndTheHelpCommandsStyles) {
  // The styles differ in the mark after "Incorrect Usage", a full stop or a colon, and in whether
  // an empty line follows the two-forms message. That message reads "h help" whichever form was
  // given first.
  const AnswerCase cases[] = {
      {"a parse failure, application", kApplicationStyle, {"--nope"},
       "Incorrect Usage. flag provided but not defined: -nope\n\n<screen>"},
      {"a parse failure, help command", kHelpCommandStyle, {"--nope"},
       "Incorrect Usage: flag provided but not defined: -nope\n\n<screen>"},
      {"two forms, application: no empty line", kApplicationStyle, {"-h", "--help"},
       "Cannot use two forms of the same flag: h help\n<screen>"},
      {"two forms, help command: an empty line", kHelpCommandStyle, {"--help", "-h"},
       "Cannot use two forms of the same flag: h help\n\n<screen>"},
      {"two forms come before a parse failure", kApplicationStyle, {"-h", "--help", "--nope"},
       "Cannot use two forms of the same flag: h help\n<screen>"},
      {"a bad boolean value on the command line", kHelpCommandStyle, {"--dry_run=maybe"},
       "Incorrect Usage: invalid boolean value \"maybe\" for -dry_run: parseBoolean: parsing \"maybe\": "
       "invalid syntax\n\n<screen>"},
  };
  for (const AnswerCase& c : cases) {
    Reading reading;
    auto options = reading.read(c.style, c.words);
    ASSERT_FALSE(options) << c.description;
    EXPECT_EQ(options.error(), Outcome::kUsageError) << c.description;
    EXPECT_EQ(reading.program.out.text, c.written) << c.description;
    EXPECT_EQ(reading.screens, 1) << c.description;
    EXPECT_EQ(reading.program.err.text, "") << c.description;
  }
}

TEST(CommandLineReading, AnswersABadEnvironmentValueWithItsMessageAloneBeforeTheCommandLine) {
  for (const UsageAnswerStyle* style : {&kApplicationStyle, &kHelpCommandStyle}) {
    Reading reading(Environment{{"DRY_RUN", "maybe"}});
    // Both mistakes are present on purpose: DRY_RUN cannot be parsed and --nope is not defined.
    // Only the first may be answered, with the same text in either style.
    auto options = reading.read(*style, {"--nope"});
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), Outcome::kBadEnvironmentValue);
    EXPECT_EQ(reading.program.out.text,
              "could not parse maybe as bool value for flag dry_run: "
              "parseBoolean: parsing \"maybe\": invalid syntax\n");
    EXPECT_EQ(reading.screens, 0);
  }
}

TEST(CommandLineReading, GivesTheOptionsAndWritesNothingWhenTheCommandLineIsRight) {
  Reading reading(Environment{{"DRY_RUN", "1"}});
  // The first plain word ends the options, so --nope after rest is left over instead of being
  // refused as undefined.
  auto options = reading.read(kApplicationStyle, {"-h", "rest", "--nope"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->boolean("dry_run"));
  EXPECT_TRUE(options->boolean("help"));
  EXPECT_EQ(options->remaining(), (Words{"rest", "--nope"}));
  EXPECT_EQ(reading.program.out.text, "");
  // The help option was given, yet no screen appears: reading only records it, and acting on it is
  // left to the caller.
  EXPECT_EQ(reading.screens, 0);
}

}  // namespace
