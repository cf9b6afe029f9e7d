#pragma once

#include <string>

#include "frontend/setting_spec.h"

// The option's help line: its names part (each name with "-" or "--" and
// the placeholder), a tab, its usage text with the default, and the
// environment hint "[$VAR, ...]" when it has variables. The defaults shown
// are always the built-in ones.
std::string formatOptionLine(const SettingSpec& spec);
