#pragma once

#include <vector>

#include <tl/expected.hpp>

#include "frontend/console.h"
#include "frontend/option_set.h"
#include "frontend/setting_spec.h"
#include "util/error.h"

// Enters every definition, in order, into a new option set with its starting
// value: the first present variable of its list (present even when empty),
// else its default. A boolean variable whose value is not an accepted form
// fails with "could not parse VALUE as bool value for flag NAMES: DETAIL".
tl::expected<OptionSet, Error> registerSettings(const std::vector<SettingSpec>& settings,
                                                const EnvironmentLookup& environment);
