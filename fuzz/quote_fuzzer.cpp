// Fuzzes the quoted form of a text. Besides not crashing, every quoted text
// must be safe to print (double quotes at both ends, no raw control
// character, valid UTF-8) and must decode back to exactly the input.
//
// The checks decode UTF-8 with their own small decoder rather than the
// library the quoting uses, so a fault shared by both cannot hide.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/quote.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "quote_fuzzer: violated: %s\n", what);
  std::abort();
}

// One strictly valid UTF-8 sequence at `at`: its code point and length, or
// nothing for an ill-formed one (overlong forms, surrogates, values above
// U+10FFFF, stray or missing continuation bytes).
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

std::optional<Decoded> decodeUtf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return Decoded{value, length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::optional<unsigned long> parseLowerHex(std::string_view digits) {
  unsigned long value = 0;
  for (char digit : digits) {
    if (digit >= '0' && digit <= '9') {
      value = value * 16 + static_cast<unsigned long>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      value = value * 16 + static_cast<unsigned long>(digit - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// Reverses the quoting: the text between the quotes with every escape
// resolved. Aborts on anything the quoting must never produce.
std::string unquote(std::string_view quoted) {
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    char c = body[at];
    require(c != '"', "an inner double quote is escaped");
    if (c != '\\') {
      auto decoded = decodeUtf8(body, at);
      require(decoded.has_value(), "the quoted form is valid UTF-8");
      char32_t point = decoded->codePoint;
      require(point >= 0x20 && point != 0x7f, "no raw C0 control or delete");
      require(point < 0x80 || point > 0x9f, "no raw C1 control");
      out.append(body.substr(at, decoded->length));
      at += decoded->length;
      continue;
    }
    require(at + 1 < body.size(), "no lone backslash at the end");
    char kind = body[at + 1];
    at += 2;
    switch (kind) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      default: break;
    }
    std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    require(digits != 0, "only known escapes appear");
    require(at + digits <= body.size(), "an escape has all its digits");
    auto value = parseLowerHex(body.substr(at, digits));
    require(value.has_value(), "escape digits are lowercase hexadecimal");
    at += digits;
    if (kind == 'x') {
      // A byte: a control below the space, or one that is not valid UTF-8.
      require(*value < 0x20 || *value >= 0x80, "\\x stands only for controls and stray bytes");
      out += static_cast<char>(*value);
    } else {
      require(*value <= 0x10ffff && (*value < 0xd800 || *value > 0xdfff), "\\u and \\U hold a code point");
      require(kind == 'u' || *value > 0xffff, "\\U only for code points beyond four digits");
      require(*value >= 0x7f, "\\u is not used for ASCII that has a shorter form");
      appendUtf8(out, static_cast<char32_t>(*value));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted = quote(input);

  require(quoted.size() >= 2, "the quoted form holds at least the two quotes");
  require(quoted.front() == '"' && quoted.back() == '"', "the quoted form starts and ends with a double quote");
  // The closing quote is not itself escaped: an even run of backslashes
  // before it.
  std::size_t backslashes = 0;
  for (std::size_t at = quoted.size() - 1; at > 1 && quoted[at - 1] == '\\'; --at) ++backslashes;
  require(backslashes % 2 == 0, "the closing quote is not escaped");

  require(unquote(quoted) == input, "the quoted form decodes to the input");

  // Text that is printable ASCII apart from quotes and backslashes stands
  // as it is.
  bool plain = true;
  for (char c : input) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (plain) require(quoted == "\"" + std::string(input) + "\"", "plain ASCII is not escaped");
  return 0;
}
