#include "frontend/settings.h"

std::vector<SettingSpec> publishSettings() {
  // Precedence, for every row: a command-line option, else the first
  // environment variable of the list that is present (even when empty),
  // else the default.
  return {
      SettingSpec::text("repository", "pypi repository URL", "PLUGIN_REPOSITORY", kDefaultRepository),
      SettingSpec::text("username", "pypi username", "PLUGIN_USERNAME,PYPI_USERNAME", "tarvo"),
      SettingSpec::text("password", "pypi password", "PLUGIN_PASSWORD,PYPI_PASSWORD"),
      SettingSpec::text("setupfile", "relative location of setup.py file", "PLUGIN_SETUPFILE", "setup.py"),
      SettingSpec::list("distributions", "distribution types to deploy", "PLUGIN_DISTRIBUTIONS"),
      SettingSpec::boolean("skip_build", "skip build and only upload pre-build packages", "PLUGIN_SKIP_BUILD", true),
  };
}
