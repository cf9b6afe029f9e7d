#pragma once

#include <string>
#include <string_view>

#include "frontend/setting_spec.h"

// The two options every front end gets after its own settings. Neither has
// an environment fallback. Their long names are the names the front end
// reads them by.

inline constexpr std::string_view kHelpOptionName = "help";
inline constexpr std::string_view kVersionOptionName = "version";

// "help, h": asks for the help screen.
inline SettingSpec helpOption() {
  return SettingSpec::boolean(std::string(kHelpOptionName) + ", h", "show help", "", false);
}

// "version, v": asks for the version line.
inline SettingSpec versionOption() {
  return SettingSpec::boolean(std::string(kVersionOptionName) + ", v", "print the version", "", false);
}
