#pragma once

#include <vector>

#include "frontend/option_set.h"
#include "frontend/setting_spec.h"
#include "util/error.h"

// Makes the names of each definition with several names agree: the value
// given under one name is copied to the others. Fails with "Cannot use two
// forms of the same flag: SECOND FIRST" when two of its names were given.
Result<void> normalizeOptions(OptionSet& options, const std::vector<SettingSpec>& settings);
