/*
 * Runs command lines through the parser against the published settings and checks the resulting
 * values, the words left over and the exact error texts. Each option set is registered first,
 * which fills it from defaults and a map used as the environment, and is then changed by parsing.
 * Texts and booleans are replaced by what the command line gives, while lists grow.
 */
#include "frontend/parser.h"

#include <gtest/gtest.h>

#include <map>

#include "frontend/normalizer.h"
#include "frontend/registration.h"
#include "frontend/settings.h"

namespace {

using Words = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

// Builds a fresh option set with `environment` in place of the process's variables. A name missing
// from the map reads as unset, which differs from one mapped to an empty string.
OptionSet registered(const Environment& environment = {}) {
  std::vector<SettingSpec> settings = publishSettings();
  auto options = registerSettings(settings, [&](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  EXPECT_TRUE(options);
  return *options;
}

struct FailureCase {
  Words words;
  std::string message;
};

TEST(OptionParsing, FailsWithTheExactMessage) {
  // Messages show one dash however many were typed and leave out the value, so --nope and -nope=1
  // both report -nope; bad syntax repeats the whole word instead. A text or list lacks its
  // argument only when it is the last word, since it would take any word that follows. In the last
  // case x is used up as the username, so parsing goes on to --bad.
  const FailureCase cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"--skip-build"}, "flag provided but not defined: -skip-build"},
      {{"--generate-bash-completion"}, "flag provided but not defined: -generate-bash-completion"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--username"}, "flag needs an argument: -username"},
      {{"-setupfile"}, "flag needs an argument: -setupfile"},
      {{"--distributions"}, "flag needs an argument: -distributions"},
      {{"--skip_build="}, "invalid boolean value \"\" for -skip_build: parseBoolean: parsing \"\": invalid syntax"},
      {{"--skip_build=yes"}, "invalid boolean value \"yes\" for -skip_build: parseBoolean: parsing \"yes\": invalid syntax"},
      {{"--skip_build=\x7f\t"},
       "invalid boolean value \"\\u007f\\t\" for -skip_build: parseBoolean: parsing \"\\u007f\\t\": invalid syntax"},
      {{"--username", "x", "--bad"}, "flag provided but not defined: -bad"},
  };
  for (const FailureCase& c : cases) {
    // Parsing changes the set, so each case starts from a new one.
    OptionSet options = registered();
    Result<void> parsed = parseWords(options, c.words);
    ASSERT_FALSE(parsed) << c.words.front();
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// The last four fields are the state expected after parsing. A case that leaves an option alone
// repeats its default: tarvo, an empty list, or true for `skipBuild`.
struct ParseCase {
  const char* description;
  Words words;
  Environment environment;
  std::string username;
  std::vector<std::string> distributions;
  bool skipBuild;
  Words remaining;
};

TEST(OptionParsing, ResolvesOptionsOverTheEnvironment) {
  // With sdist in the environment, wheel and egg are added after it, giving three entries. A
  // boolean takes a value only after an equals sign, so in `--skip_build false` the second word is
  // positional and ends parsing. The double dash that ends parsing is dropped from the remaining
  // words, but a lone dash stays.
  const ParseCase cases[] = {
      {"one dash, two dashes and = are the same", {"-username", "x"}, {}, "x", {}, true, {}},
      {"two dashes", {"--username", "x"}, {}, "x", {}, true, {}},
      {"with equals", {"--username=x"}, {}, "x", {}, true, {}},
      {"an empty value beats the environment", {"--username="}, {{"PLUGIN_USERNAME", "env"}}, "", {}, true, {}},
      {"the value may hold further equals signs", {"--username=a=b"}, {}, "a=b", {}, true, {}},
      {"the last value of a text wins", {"--username", "a", "--username=b"}, {}, "b", {}, true, {}},
      {"a text takes the next word whatever it is", {"--username", "--password", "x"}, {}, "--password", {}, true, {"x"}},
      {"a text takes even a double dash", {"--username", "--"}, {}, "--", {}, true, {}},
      {"lists append and keep commas", {"--distributions", "a,b", "--distributions=c"}, {}, "tarvo", {"a,b", "c"}, true, {}},
      {"lists append to the environment's entries", {"--distributions", "wheel", "--distributions", "egg"},
       {{"PLUGIN_DISTRIBUTIONS", "sdist"}}, "tarvo", {"sdist", "wheel", "egg"}, true, {}},
      {"a boolean alone is true", {"--skip_build"}, {{"PLUGIN_SKIP_BUILD", "false"}}, "tarvo", {}, true, {}},
      {"a boolean with a value", {"--skip_build=false"}, {}, "tarvo", {}, false, {}},
      {"a boolean never takes the next word", {"--skip_build", "false"}, {{"PLUGIN_SKIP_BUILD", "0"}}, "tarvo", {}, true,
       {"false"}},
      {"the last boolean wins", {"--skip_build=0", "-skip_build=t"}, {}, "tarvo", {}, true, {}},
      {"parsing stops at the first positional word", {"deploy", "--username", "x"}, {}, "tarvo", {}, true,
       {"deploy", "--username", "x"}},
      {"a lone dash is positional", {"-", "--username", "x"}, {}, "tarvo", {}, true, {"-", "--username", "x"}},
      {"the empty word is positional", {"", "-v"}, {}, "tarvo", {}, true, {"", "-v"}},
      {"a double dash ends parsing and goes", {"--", "--username", "x"}, {}, "tarvo", {}, true, {"--username", "x"}},
      {"no words", {}, {}, "tarvo", {}, true, {}},
  };
  for (const ParseCase& c : cases) {
    OptionSet options = registered(c.environment);
    Result<void> parsed = parseWords(options, c.words);
    // The streamed text is evaluated only when the check fails, so a successful result is not
    // asked for its error.
    EXPECT_TRUE(parsed) << c.description << ": " << parsed.error().message();
    EXPECT_EQ(options.text("username"), c.username) << c.description;
    EXPECT_EQ(options.list("distributions"), c.distributions) << c.description;
    EXPECT_EQ(options.boolean("skip_build"), c.skipBuild) << c.description;
    EXPECT_EQ(options.remaining(), c.remaining) << c.description;
  }
}

TEST(OptionParsing, RecordsTheNamesGivenOnTheCommandLine) {
  OptionSet options = registered();
  ASSERT_TRUE(parseWords(options, {"--username=x", "-skip_build"}));
  EXPECT_TRUE(options.wasGiven("username"));
  EXPECT_TRUE(options.wasGiven("skip_build"));
  EXPECT_FALSE(options.wasGiven("password"));
}

TEST(OptionParsing, HandlesVeryManyWordsInLinearTime) {
  Words words;
  // Even positions give the boolean and odd ones a list entry, so 200000 words must leave exactly
  // 100000 entries.
  for (int i = 0; i < 200000; ++i) words.push_back(i % 2 ? "--distributions=x" : "-skip_build");
  words.push_back("rest");
  OptionSet options = registered();
  ASSERT_TRUE(parseWords(options, words));
  EXPECT_EQ(options.list("distributions").size(), 100000u);
  EXPECT_EQ(options.remaining(), Words{"rest"});
}

}  // namespace
