/*
 * Builds the quoted form in one pass: each turn takes one character off the front of the text and
 * appends either its own bytes or an escape. Invalid bytes are dealt with first, then ASCII by
 * hand, and only characters beyond ASCII are looked up in utf8proc's categories.
 */
#include "frontend/quote.h"

#include <utf8proc.h>

#include "util/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, and keeps leading zeros: 0x7 with 2 digits gives
// "07", while 0x200b with 4 starts at shift 12 and gives "200b". Bits above the last digit asked
// for are dropped.
void appendHex(std::string& out, unsigned long value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Letters, marks, numbers, punctuation and symbols are printable; of the
// separators only the ASCII space is.
bool isPrintable(utf8proc_int32_t c) {
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Control, format, private-use and unassigned characters end here, and so do separators such
    // as the no-break space, which would otherwise pass for a plain space.
    default:
      return false;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    Utf8Character character = firstCharacter(text);
    std::string_view bytes = text.substr(0, character.size);
    text.remove_prefix(character.size);
    char32_t c = character.codePoint;
    if (!character.valid) {
      // Not valid UTF-8: this byte alone, in hexadecimal.
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x80) {
      // Each `continue` goes on to the next character of the while loop; a `break` would only
      // leave the switch and write the character a second time below.
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20) {
        out += "\\x";
        appendHex(out, c, 2);
      } else if (c == 0x7f) {
        out += "\\u007f";
      } else {
        out.append(bytes);
      }
    } else if (isPrintable(static_cast<utf8proc_int32_t>(c))) {
      out.append(bytes);
    } else {
      out += c > 0xffff ? "\\U" : "\\u";
      appendHex(out, c, c > 0xffff ? 8 : 4);
    }
  }
  out += '"';
  return out;
}
