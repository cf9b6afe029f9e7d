#pragma once

#include <cstddef>
#include <string_view>

// The one UTF-8 decoder of the program. Texts are byte strings handed on
// unchanged, so a byte that is not part of valid UTF-8 (a stray continuation
// byte, a truncated or overlong sequence, an encoded surrogate, a value above
// U+10FFFF) is never an error: it is a character of its own, one byte long,
// marked invalid, and whoever shows it decides how.

struct Utf8Character {
  char32_t codePoint = 0;  // meaningful when valid; else the byte's value
  std::size_t size = 0;    // bytes taken: 1 to 4, 1 when invalid
  bool valid = false;
};

// The character at the start of `text`, which must not be empty.
Utf8Character firstCharacter(std::string_view text);

// The character at the end of `text`, which must not be empty: the last
// sequence when it is valid and ends exactly there, else the last byte
// alone, invalid.
Utf8Character lastCharacter(std::string_view text);

// Characters (Unicode code points) in `text`; an invalid byte counts as one.
std::size_t codePointCount(std::string_view text);
