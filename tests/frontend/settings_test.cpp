/*
 * Checks that a Plugin built from resolved options carries the right value in each field. Options
 * go through the whole chain: registration fills them from the environment or the defaults,
 * parsing lays the command line over that, and `pluginFrom` reads the outcome. The cases cover
 * defaults alone, the environment alone, and both sources together.
 */
#include "frontend/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frontend/parser.h"
#include "frontend/registration.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Registration has to come before parsing: `words` then overwrite what the environment or the
// defaults supplied.
OptionSet resolved(const Environment& environment, const std::vector<std::string>& words = {}) {
  auto options = registerSettings(publishSettings(), [&](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  EXPECT_TRUE(options);
  EXPECT_TRUE(parseWords(*options, words));
  return *options;
}

// Compares field by field, so a failure names the field that differs. A field added to Plugin
// needs a line here too, or these tests will not notice its value.
void expectPlugin(const Plugin& plugin, const Plugin& expected) {
  EXPECT_EQ(plugin.Repository, expected.Repository);
  EXPECT_EQ(plugin.Username, expected.Username);
  EXPECT_EQ(plugin.Password, expected.Password);
  EXPECT_EQ(plugin.SetupFile, expected.SetupFile);
  EXPECT_EQ(plugin.Distributions, expected.Distributions);
  EXPECT_EQ(plugin.SkipBuild, expected.SkipBuild);
}

TEST(PluginFromSettings, HoldsTheDefaultsWhenNothingIsSet) {
  expectPlugin(pluginFrom(resolved({})), Plugin{.Repository = kDefaultRepository,
                                               .Username = "tarvo",
                                               .Password = "",
                                               .SetupFile = "setup.py",
                                               .Distributions = {},
                                               .SkipBuild = true});
}

// `SkipBuild` is expected to be false because true is its default and would not show that the
// variable was read.
TEST(PluginFromSettings, FillsEachFieldFromItsOwnSetting) {
  // Every setting holds a value of its own, so a field read from another
  // setting shows.
  const Environment environment = {
      {"PLUGIN_REPOSITORY", "https://index.example/legacy/"},
      {"PLUGIN_USERNAME", "alice"},
      {"PLUGIN_PASSWORD", "s3cret"},
      {"PLUGIN_SETUPFILE", "pkg/setup.py"},
      {"PLUGIN_DISTRIBUTIONS", "sdist, bdist_wheel"},
      {"PLUGIN_SKIP_BUILD", "false"},
  };
  expectPlugin(pluginFrom(resolved(environment)), Plugin{.Repository = "https://index.example/legacy/",
                                                         .Username = "alice",
                                                         .Password = "s3cret",
                                                         .SetupFile = "pkg/setup.py",
                                                         .Distributions = {"sdist", "bdist_wheel"},
                                                         .SkipBuild = false});
}

TEST(PluginFromSettings, TakesTheCommandLineOverTheEnvironment) {
  // The username and skip_build differ between the two sources, so the result shows which one won.
  // The repository is set in neither and falls back to its default, and the list holds just egg
  // because no variable supplied earlier entries.
  const Environment environment = {{"PLUGIN_USERNAME", "env-user"}, {"PLUGIN_SKIP_BUILD", "true"}};
  Plugin plugin = pluginFrom(resolved(
      environment, {"--username", "cli-user", "--skip_build=false", "--distributions", "egg", "--setupfile=s.py"}));
  expectPlugin(plugin, Plugin{.Repository = kDefaultRepository,
                              .Username = "cli-user",
                              .Password = "",
                              .SetupFile = "s.py",
                              .Distributions = {"egg"},
                              .SkipBuild = false});
}

}  // namespace
