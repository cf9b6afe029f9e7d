/*
 * Checks how the help command is defined and in which order its words go to the option parser. The
 * command word is dropped, and everything from the first option word up to the terminator moves in
 * front of the plain words before it. That way an option after a topic is still read by a parser
 * that stops at the first plain word.
 */
#include "frontend/help_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct OrderCase {
  const char* description;
  Words words;
  Words parsed;
};

TEST(HelpCommandWords, AreParsedOptionsFirstThenPlainWordsThenTheTerminatedRest) {
  // For "help a -h b -- c -v", a is set aside, "-h b" goes first, a follows, and "-- c -v" stays
  // last. The plain b moves along because it stands after the first option word.
  const OrderCase cases[] = {
      {"the command word alone", {"help"}, {}},
      {"plain words keep their order", {"help", "a", "b"}, {"a", "b"}},
      {"an option after a topic moves in front of it", {"help", "x", "--help"}, {"--help", "x"}},
      {"everything from the first option word on moves in front", {"help", "a", "b", "-h", "c"},
       {"-h", "c", "a", "b"}},
      {"a lone dash is a plain word", {"help", "a", "-", "-h"}, {"-h", "a", "-"}},
      {"no option word before the terminator leaves the order", {"help", "a", "--", "-h"}, {"a", "--", "-h"}},
      {"the terminator and what follows it stay last", {"help", "a", "-h", "b", "--", "c", "-v"},
       {"-h", "b", "a", "--", "c", "-v"}},
      {"an option right after the alias", {"h", "--help", "x"}, {"--help", "x"}},
      {"an empty topic", {"help", ""}, {""}},
      {"a terminator right after an option", {"help", "-h", "--"}, {"-h", "--"}},
      {"nothing at all", {}, {}},
  };
  for (const OrderCase& c : cases) EXPECT_EQ(commandParseOrder(c.words), c.parsed) << c.description;
}

TEST(HelpCommand, IsDefinedWithItsNamesAndUsage) {
  Command help = helpCommand();
  EXPECT_EQ(help.name, "help");
  EXPECT_EQ(help.aliases, Words{"h"});
  EXPECT_EQ(help.usage, "Shows a list of commands or help for one command");
  EXPECT_EQ(help.argumentUsage, "[command]");
  EXPECT_TRUE(help.run);
  EXPECT_TRUE(help.answersTo("help"));
  EXPECT_TRUE(help.answersTo("h"));
  // Matching is by whole name and case, so a prefix, capitals or an empty word select nothing.
  EXPECT_FALSE(help.answersTo("HELP"));
  EXPECT_FALSE(help.answersTo("he"));
  EXPECT_FALSE(help.answersTo(""));
  EXPECT_EQ(help.namesText(), "help, h");
}

}  // namespace
