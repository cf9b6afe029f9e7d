#pragma once

#include <string>
#include <string_view>

// The quoted form of a text, as messages and help lines show it: between
// double quotes, with \" and \\, the named escapes \a \b \f \n \r \t \v,
// \xNN for other control bytes and for bytes that are not valid UTF-8, \uNNNN
// or \UNNNNNNNN for characters that are not printable, and every printable
// character (also outside ASCII) as it is.
std::string quote(std::string_view text);
