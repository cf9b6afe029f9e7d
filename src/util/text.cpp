#include "util/text.h"

#include <utf8proc.h>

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

bool isWhiteSpace(utf8proc_int32_t c) {
  // The White_Space property: the ASCII controls tab to carriage return,
  // NEL, and the separator categories.
  if ((c >= 0x09 && c <= 0x0d) || c == 0x85) return true;
  utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  auto bytes = [&](std::size_t at) { return reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at); };
  // Leading: decode forwards.
  while (!text.empty()) {
    utf8proc_int32_t c;
    utf8proc_ssize_t length = utf8proc_iterate(bytes(0), static_cast<utf8proc_ssize_t>(text.size()), &c);
    if (length <= 0 || !isWhiteSpace(c)) break;
    text.remove_prefix(static_cast<std::size_t>(length));
  }
  // Trailing: find the start of the last character and decode it.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    utf8proc_int32_t c;
    utf8proc_ssize_t length =
        utf8proc_iterate(bytes(start), static_cast<utf8proc_ssize_t>(text.size() - start), &c);
    if (length <= 0 || static_cast<std::size_t>(length) != text.size() - start || !isWhiteSpace(c)) break;
    text.remove_suffix(static_cast<std::size_t>(length));
  }
  return text;
}
