#pragma once

#include <string_view>

#include "frontend/setting_spec.h"

// The two options every front end gets after its own settings. Neither has
// an environment fallback. Their long names are the names the front end
// reads them by.

inline constexpr std::string_view kHelpOptionName = "help";
inline constexpr std::string_view kVersionOptionName = "version";

// "help, h": asks for the help screen.
SettingSpec helpOption();

// "version, v": asks for the version line.
SettingSpec versionOption();
