#pragma once

#include <vector>

#include "frontend/setting_spec.h"

inline constexpr const char* kDefaultRepository = "https://upload.pypi.org/legacy/";

// The publish step's six settings, in the order they are registered and
// shown: repository, username, password, setupfile, distributions,
// skip_build. Parsing, environment fallback, defaults and help all read this
// one table.
std::vector<SettingSpec> publishSettings();
