/*
 * Registers settings against a map used as the environment and checks the values they end up with.
 * The first variable present among those a setting lists decides, even when it is empty; without
 * one the default stays. A parameterised suite covers the published settings, and plain tests
 * cover refused booleans, settings with several names and reads of unknown names.
 */
#include "frontend/registration.h"

#include <gtest/gtest.h>

#include <map>

#include "frontend/settings.h"

namespace {

using Environment = std::map<std::string, std::string>;

// The returned function holds its own copy of the map, so callers may pass a temporary.
EnvironmentLookup lookupIn(const Environment& environment) {
  return [environment](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// `kDefaults` fills these fields by position, so reordering the four strings would swap expected
// values without a compile error.
struct Resolved {
  std::string repository, username, password, setupfile;
  std::vector<std::string> distributions;
  bool skipBuild;
};

struct ResolutionCase {
  const char* description;
  Environment environment;
  Resolved expected;
};

const Resolved kDefaults{kDefaultRepository, "tarvo", "", "setup.py", {}, true};

// Takes the values by copy, so `change` leaves `kDefaults` intact for the other cases. The
// parameter is a plain function pointer, so a lambda passed here must not capture anything.
Resolved with(Resolved resolved, void (*change)(Resolved&)) {
  change(resolved);
  return resolved;
}

class SettingsResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(SettingsResolution, ResolvesEverySettingFromTheEnvironmentOrItsDefault) {
  const ResolutionCase& c = GetParam();
  auto options = registerSettings(publishSettings(), lookupIn(c.environment));
  // The values below are read through the result, so a refused registration has to end the case
  // here.
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->text("repository"), c.expected.repository);
  EXPECT_EQ(options->text("username"), c.expected.username);
  EXPECT_EQ(options->text("password"), c.expected.password);
  EXPECT_EQ(options->text("setupfile"), c.expected.setupfile);
  EXPECT_EQ(options->list("distributions"), c.expected.distributions);
  EXPECT_EQ(options->boolean("skip_build"), c.expected.skipBuild);
}

// List text is split at commas and each piece is then trimmed: `sdist , bdist_wheel,,` followed by
// a tab gives four entries, the last two empty. An empty variable therefore gives one empty entry,
// where an absent one gives no entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsResolution,
    testing::Values(
        ResolutionCase{"nothing set gives the defaults", {}, kDefaults},
        ResolutionCase{"the first present variable counts even when empty",
                       {{"PLUGIN_USERNAME", ""}, {"PYPI_USERNAME", "alice"}},
                       with(kDefaults, [](Resolved& r) { r.username = ""; })},
        ResolutionCase{"the second variable counts when the first is absent",
                       {{"PYPI_USERNAME", "alice"}, {"PYPI_PASSWORD", "secret"}},
                       with(kDefaults, [](Resolved& r) { r.username = "alice"; r.password = "secret"; })},
        ResolutionCase{"text values are not trimmed",
                       {{"PLUGIN_REPOSITORY", " http://x/ "}, {"PLUGIN_SETUPFILE", "sub/setup.py"}},
                       with(kDefaults, [](Resolved& r) { r.repository = " http://x/ "; r.setupfile = "sub/setup.py"; })},
        ResolutionCase{"an empty list variable gives one empty entry",
                       {{"PLUGIN_DISTRIBUTIONS", ""}},
                       with(kDefaults, [](Resolved& r) { r.distributions = {""}; })},
        ResolutionCase{"list pieces are trimmed and empty pieces kept",
                       {{"PLUGIN_DISTRIBUTIONS", "sdist , bdist_wheel,,\t"}},
                       with(kDefaults, [](Resolved& r) { r.distributions = {"sdist", "bdist_wheel", "", ""}; })},
        ResolutionCase{"an empty boolean variable gives false", {{"PLUGIN_SKIP_BUILD", ""}},
                       with(kDefaults, [](Resolved& r) { r.skipBuild = false; })},
        ResolutionCase{"0 gives false", {{"PLUGIN_SKIP_BUILD", "0"}},
                       with(kDefaults, [](Resolved& r) { r.skipBuild = false; })},
        ResolutionCase{"True gives true", {{"PLUGIN_SKIP_BUILD", "True"}}, kDefaults},
        ResolutionCase{"FALSE gives false", {{"PLUGIN_SKIP_BUILD", "FALSE"}},
                       with(kDefaults, [](Resolved& r) { r.skipBuild = false; })}),
    [](const testing::TestParamInfo<ResolutionCase>& info) {
      // googletest wants test names that are unique and made of letters, digits and underscores.
      // `0 gives false` becomes 0_gives_false, so two descriptions must not differ in punctuation
      // alone.
      std::string name;
      // Without the cast, a negative char would be undefined behaviour in std::isalnum.
      for (const char* p = info.param.description; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(SettingsRegistration, RefusesABooleanVariableOutsideTheAcceptedForms) {
  struct Case {
    std::string value;
    std::string message;
  };
  // The message carries the value twice, first raw and then quoted, which shows in the case with a
  // double quote and a newline. A trailing space is not trimmed away, and tRUE is refused although
  // True and FALSE are accepted.
  const Case cases[] = {
      {"yes", "could not parse yes as bool value for flag skip_build: parseBoolean: parsing \"yes\": invalid syntax"},
      {"true ", "could not parse true  as bool value for flag skip_build: parseBoolean: parsing \"true \": invalid syntax"},
      {"tRUE", "could not parse tRUE as bool value for flag skip_build: parseBoolean: parsing \"tRUE\": invalid syntax"},
      {"a\"b\n", "could not parse a\"b\n as bool value for flag skip_build: parseBoolean: parsing \"a\\\"b\\n\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto options = registerSettings(publishSettings(), lookupIn({{"PLUGIN_SKIP_BUILD", c.value}}));
    ASSERT_FALSE(options) << c.value;
    EXPECT_EQ(options.error().message(), c.message);
  }
}

TEST(SettingsRegistration, EntersASettingUnderEachOfItsNames) {
  // The variable is found only if the space before OUT_B is trimmed from the list; OUT_A is
  // absent, so the second name decides and the default gives way.
  auto options = registerSettings({SettingSpec::boolean("help, h", "show help", "", false),
                                   SettingSpec::text("out , o", "output", " OUT_A , OUT_B", "default")},
                                  lookupIn({{"OUT_B", "from-b"}}));
  ASSERT_TRUE(options);
  EXPECT_NE(options->find("help"), nullptr);
  EXPECT_NE(options->find("h"), nullptr);
  EXPECT_EQ(options->text("out"), "from-b");
  EXPECT_EQ(options->text("o"), "from-b");
}

TEST(SettingsRegistration, ReadsUnregisteredNamesAsEmpty) {
  auto options = registerSettings(publishSettings(), lookupIn({}));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->text("nothing"), "");
  EXPECT_TRUE(options->list("nothing").empty());
  EXPECT_FALSE(options->boolean("nothing"));
  EXPECT_TRUE(options->remaining().empty());
}

}  // namespace
