#include "util/text.h"

#include <cctype>

#include <utf8proc.h>

#include "util/utf8.h"

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view trimSpaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace {

bool isWhiteSpace(Utf8Character character) {
  if (!character.valid) return false;
  auto c = static_cast<utf8proc_int32_t>(character.codePoint);
  // The White_Space property: the ASCII controls tab to carriage return,
  // NEL, and the separator categories.
  if ((c >= 0x09 && c <= 0x0d) || c == 0x85) return true;
  utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    Utf8Character first = firstCharacter(text);
    if (!isWhiteSpace(first)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    Utf8Character last = lastCharacter(text);
    if (!isWhiteSpace(last)) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string lowerFirstLetter(std::string_view sentence) {
  std::string text(sentence);
  bool startsWord = text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
                    std::islower(static_cast<unsigned char>(text[1]));
  if (startsWord) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
