#pragma once

#include <string>
#include <vector>

#include "frontend/option_set.h"
#include "util/error.h"

// Parses option words from the front of `words` into `options` until the
// first positional word, a "--" (removed) or the end; what is left becomes
// the remaining words. Returns the parse failure, if any: "bad flag syntax",
// "flag provided but not defined", "flag needs an argument" or "invalid
// boolean value". Writes nothing.
Result<void> parseWords(OptionSet& options, const std::vector<std::string>& words);
