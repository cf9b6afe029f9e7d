#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers the front end, the .env parser and the platform layer
// share.

// Splits at every `separator`; n separators give n+1 pieces.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// Takes ASCII spaces off both ends.
std::string_view trimSpaces(std::string_view text);

// Takes white space off both ends, as Unicode defines it.
std::string_view trimWhiteSpace(std::string_view text);

// The C library's descriptions are capitalised sentences ("Permission
// denied"); the program shows them as the lower-case tail of a message. The
// first letter is lowered only when it starts a word, so acronyms keep their
// case: "CPU time limit exceeded", "I/O possible".
std::string lowerFirstLetter(std::string_view sentence);
