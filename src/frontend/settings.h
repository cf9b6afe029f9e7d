#pragma once

#include <vector>

#include "frontend/option_set.h"
#include "frontend/setting_spec.h"
#include "plugin.h"

// The names of the publish step's settings. The table and the conversion
// into a Plugin both use these, so the two cannot disagree about a name.
inline constexpr const char* kRepositorySetting = "repository";
inline constexpr const char* kUsernameSetting = "username";
inline constexpr const char* kPasswordSetting = "password";
inline constexpr const char* kSetupFileSetting = "setupfile";
inline constexpr const char* kDistributionsSetting = "distributions";
inline constexpr const char* kSkipBuildSetting = "skip_build";

inline constexpr const char* kDefaultRepository = "https://upload.pypi.org/legacy/";

// The publish step's six settings, in the order they are registered and
// shown: repository, username, password, setupfile, distributions,
// skip_build. Parsing, environment fallback, defaults and help all read this
// one table.
std::vector<SettingSpec> publishSettings();

// The publish request that options resolved from publishSettings() describe.
Plugin pluginFrom(const OptionSet& options);
