/*
 * Compares the text with two short lists of exact spellings, without trimming or case folding, so
 * "tRUE" falls through both loops and is quoted in the error.
 */
#include "frontend/boolean.h"

#include <array>

#include "frontend/quote.h"

tl::expected<bool, Error> parseBoolean(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view form : kTrue)
    if (text == form) return true;
  for (std::string_view form : kFalse)
    if (text == form) return false;
  return tl::unexpected(Error("parseBoolean: parsing " + quote(text) + ": invalid syntax"));
}
