/*
 * Checks the quoted form of a text against exact strings, for valid UTF-8 as well as for broken
 * bytes. Printable characters stay as they are, and the rest become escapes whose shape depends on
 * whether the bytes decode to a character.
 */
#include "frontend/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuoteCase {
  const char* description;
  std::string text;
  std::string quoted;
};

TEST(QuotedForm, EscapesWhatIsNotPrintableAndKeepsWhatIs) {
  const QuoteCase cases[] = {
      {"empty text", "", R"("")"},
      {"plain ASCII and the space", "setup.py v1", R"("setup.py v1")"},
      {"double quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named control characters", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other control bytes in hexadecimal", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"delete as a \\u escape", "\x7f", R"("\u007f")"},
      {"letters outside ASCII", "Grüße, Ελλάδα, 日本", "\"Grüße, Ελλάδα, 日本\""},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\""},
      {"symbols and punctuation outside ASCII", "€ — « »", "\"€ — « »\""},
      {"emoji beyond the basic plane", "\xf0\x9f\x90\x8d", "\"\xf0\x9f\x90\x8d\""},
      {"no-break space is a separator", "a\xc2\xa0z", R"("a\u00a0z")"},
      {"ideographic space", "\xe3\x80\x80", R"("\u3000")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"C1 control character", "\xc2\x85", R"("\u0085")"},
      {"zero-width space is a format character", "\xe2\x80\x8b", R"("\u200b")"},
      {"byte order mark", "\xef\xbb\xbf" "x", R"("\ufeffx")"},
      {"private use character", "\xee\x80\x80", R"("\ue000")"},
      {"noncharacter of the basic plane", "\xef\xbf\xbe", R"("\ufffe")"},
      {"highest code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"noncharacter and format character beyond the basic plane", "\xf0\xaf\xbf\xbe" "\xf3\xa0\x80\x81",
       R"("\U0002fffe\U000e0001")"},
      {"replacement character written out is printable", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"lone continuation byte", "a\x80z", R"("a\x80z")"},
      {"byte that never starts UTF-8", "\xff\xfe", R"("\xff\xfe")"},
      {"truncated sequence at the end", "ok\xe2\x82", R"("ok\xe2\x82")"},
      {"truncated sequence before ASCII", "\xe2\x82z", R"("\xe2\x82z")"},
      {"overlong encoding of the slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate encoded in UTF-8", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"surrogate pair encoded separately", "\xed\xa0\xbd\xed\xb0\x8d", R"("\xed\xa0\xbd\xed\xb0\x8d")"},
      {"code point above the Unicode range", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"valid character right after an invalid byte", "\xff\xc3\xa9", "\"\\xff\xc3\xa9\""},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.description;
}

}  // namespace
