#include "frontend/settings.h"

std::vector<SettingSpec> publishSettings() {
  // Precedence, for every row: a command-line option, else the first
  // environment variable of the list that is present (even when empty),
  // else the default.
  return {
      SettingSpec::text(kRepositorySetting, "pypi repository URL", "PLUGIN_REPOSITORY", kDefaultRepository),
      SettingSpec::text(kUsernameSetting, "pypi username", "PLUGIN_USERNAME,PYPI_USERNAME", "tarvo"),
      SettingSpec::text(kPasswordSetting, "pypi password", "PLUGIN_PASSWORD,PYPI_PASSWORD"),
      SettingSpec::text(kSetupFileSetting, "relative location of setup.py file", "PLUGIN_SETUPFILE",
                        "setup.py"),
      SettingSpec::list(kDistributionsSetting, "distribution types to deploy", "PLUGIN_DISTRIBUTIONS"),
      SettingSpec::boolean(kSkipBuildSetting, "skip build and only upload pre-build packages",
                           "PLUGIN_SKIP_BUILD", true),
  };
}

Plugin pluginFrom(const OptionSet& options) {
  return Plugin{
      .Repository = options.text(kRepositorySetting),
      .Username = options.text(kUsernameSetting),
      .Password = options.text(kPasswordSetting),
      .SetupFile = options.text(kSetupFileSetting),
      .Distributions = options.list(kDistributionsSetting),
      .SkipBuild = options.boolean(kSkipBuildSetting),
  };
}
