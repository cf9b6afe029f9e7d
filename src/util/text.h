#pragma once

#include <string_view>
#include <vector>

// Small text helpers the front end and the .env parser share.

// Splits at every `separator`; n separators give n+1 pieces.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// Takes ASCII spaces off both ends.
std::string_view trimSpaces(std::string_view text);

// Takes white space off both ends, as Unicode defines it.
std::string_view trimWhiteSpace(std::string_view text);
