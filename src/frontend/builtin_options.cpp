/*
 * Builds both specs from the shared name constants, adding a one-letter form after a comma.
 */
#include "frontend/builtin_options.h"

#include <string>

SettingSpec helpOption() { return SettingSpec::boolean(std::string(kHelpOptionName) + ", h", "show help", "", false); }

SettingSpec versionOption() {
  return SettingSpec::boolean(std::string(kVersionOptionName) + ", v", "print the version", "", false);
}
