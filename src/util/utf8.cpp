#include "util/utf8.h"

#include <utf8proc.h>

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The longest UTF-8 sequence has four bytes.
constexpr std::size_t kLongestSequence = 4;

}  // namespace

Utf8Character firstCharacter(std::string_view text) {
  unsigned char lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) return {lead, 1, true};
  utf8proc_int32_t codePoint;
  utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                             static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
  if (length <= 0) return {lead, 1, false};
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
}

Utf8Character lastCharacter(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < kLongestSequence && isContinuation(static_cast<unsigned char>(text[start])))
    --start;
  Utf8Character character = firstCharacter(text.substr(start));
  if (character.valid && character.size == text.size() - start) return character;
  return {static_cast<unsigned char>(text.back()), 1, false};
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(firstCharacter(text).size);
    ++count;
  }
  return count;
}
