#pragma once

#include <string_view>

#include <tl/expected.hpp>

#include "util/error.h"

// Converts a boolean's text: exactly "1", "t", "T", "TRUE", "true", "True"
// and "0", "f", "F", "FALSE", "false", "False"; anything else (the empty
// text, other cases, blanks) fails with the conversion detail
// `parseBoolean: parsing "TEXT": invalid syntax`.
tl::expected<bool, Error> parseBoolean(std::string_view text);

inline const char* booleanText(bool value) { return value ? "true" : "false"; }
