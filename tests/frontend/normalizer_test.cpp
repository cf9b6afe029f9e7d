/*
 * Parses short command lines against three options of two names each and checks what normalizing
 * does to the result. A value given under one name has to be readable under the other, and using
 * both names of one option has to be refused. The set is parsed first, then normalized with the
 * same specifications it was registered from.
 */
#include "frontend/normalizer.h"

#include <gtest/gtest.h>

#include "frontend/parser.h"
#include "frontend/registration.h"

namespace {

std::vector<SettingSpec> twoNamedOptions() {
  return {SettingSpec::text("output, o", "where", ""), SettingSpec::boolean("help, h", "show help", "", false),
          SettingSpec::boolean("version, v", "print the version", "", false)};
}

OptionSet parsed(const std::vector<std::string>& words) {
  // The lookup finds no variable, so whatever `words` leaves out keeps its default.
  auto options = registerSettings(twoNamedOptions(), [](const std::string&) { return std::nullopt; });
  EXPECT_TRUE(options);
  EXPECT_TRUE(parseWords(*options, words));
  return *options;
}

TEST(OptionNormalizing, CopiesTheValueGivenUnderOneNameToTheOthers) {
  OptionSet options = parsed({"-o", "file", "-h"});
  ASSERT_TRUE(normalizeOptions(options, twoNamedOptions()));
  EXPECT_EQ(options.text("output"), "file");
  EXPECT_TRUE(options.boolean("help"));
  // Only `o` was given: the mark of having been given is carried over along with the value.
  EXPECT_TRUE(options.wasGiven("output"));
  EXPECT_FALSE(options.boolean("version"));
}

TEST(OptionNormalizing, RefusesTwoFormsOfOneOptionNamingTheLaterNameFirst) {
  // The message lists h before help whichever was typed first, as the specification has help
  // before h. In the last case both options are doubled, and output is reported because its
  // specification comes first.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-h", "--help"}, "Cannot use two forms of the same flag: h help"},
      {{"--help", "-h"}, "Cannot use two forms of the same flag: h help"},
      {{"-v", "-version"}, "Cannot use two forms of the same flag: v version"},
      {{"--output=a", "-o", "b", "-h", "-help"}, "Cannot use two forms of the same flag: o output"},
  };
  for (const auto& [words, message] : cases) {
    OptionSet options = parsed(words);
    Result<void> normalized = normalizeOptions(options, twoNamedOptions());
    ASSERT_FALSE(normalized) << words.front();
    EXPECT_EQ(normalized.error().message(), message);
  }
}

TEST(OptionNormalizing, AcceptsOneFormGivenTwice) {
  OptionSet options = parsed({"-h", "-h"});
  EXPECT_TRUE(normalizeOptions(options, twoNamedOptions()));
  EXPECT_TRUE(options.boolean("help"));
}

TEST(OptionNormalizing, CopiesAFalseValueToo) {
  OptionSet options = parsed({"--help=false"});
  ASSERT_TRUE(normalizeOptions(options, twoNamedOptions()));
  EXPECT_FALSE(options.boolean("h"));
}

}  // namespace
