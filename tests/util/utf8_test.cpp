#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CharacterCase {
  const char* description;
  std::string text;
  char32_t codePoint;
  std::size_t size;
  bool valid;
};

void expectCharacter(const Utf8Character& character, const CharacterCase& c) {
  EXPECT_EQ(character.valid, c.valid) << c.description;
  EXPECT_EQ(character.size, c.size) << c.description;
  EXPECT_EQ(character.codePoint, c.codePoint) << c.description;
}

TEST(FirstCharacter, DecodesValidSequencesAndTakesAnInvalidByteAlone) {
  const CharacterCase cases[] = {
      {"ASCII", "ab", U'a', 1, true},
      {"the NUL byte", std::string("\0x", 2), 0, 1, true},
      {"two bytes", "\xc3\xa9x", 0xe9, 2, true},
      {"three bytes", "\xe3\x80\x80", 0x3000, 3, true},
      {"four bytes", "\xf0\x9f\x90\x8d", 0x1f40d, 4, true},
      {"the highest code point", "\xf4\x8f\xbf\xbf", 0x10ffff, 4, true},
      {"a lone continuation byte", "\x80z", 0x80, 1, false},
      {"a byte that never starts UTF-8", "\xff", 0xff, 1, false},
      {"a sequence cut short by the end", "\xe2\x82", 0xe2, 1, false},
      {"a sequence cut short by ASCII", "\xe2\x82z", 0xe2, 1, false},
      {"an overlong slash", "\xc0\xaf", 0xc0, 1, false},
      {"an encoded surrogate", "\xed\xa0\x80", 0xed, 1, false},
      {"above the Unicode range", "\xf4\x90\x80\x80", 0xf4, 1, false},
  };
  for (const CharacterCase& c : cases) expectCharacter(firstCharacter(c.text), c);
}

TEST(LastCharacter, IsTheLastSequenceOnlyWhenItIsValidAndEndsTheText) {
  const CharacterCase cases[] = {
      {"ASCII", "ab", U'b', 1, true},
      {"two bytes", "a\xc3\xa9", 0xe9, 2, true},
      {"three bytes after ASCII", "z\xe3\x80\x80", 0x3000, 3, true},
      {"four bytes, the longest look back", "a\xf0\x9f\x90\x8d", 0x1f40d, 4, true},
      {"a whole text of one character", "\xc3\xa9", 0xe9, 2, true},
      {"a stray continuation byte after a character", "\xc3\xa9\x80", 0x80, 1, false},
      {"a sequence cut short by the end", "ok\xe2\x82", 0x82, 1, false},
      {"only continuation bytes, more than a sequence holds", "\x80\x80\x80\x80\x80", 0x80, 1, false},
      {"ASCII followed by a continuation byte", "a\x80", 0x80, 1, false},
      {"an invalid lead byte at the end", "a\xff", 0xff, 1, false},
      {"an encoded surrogate at the end", "a\xed\xa0\x80", 0x80, 1, false},
  };
  for (const CharacterCase& c : cases) expectCharacter(lastCharacter(c.text), c);
}

TEST(CodePointCounting, CountsCharactersAndInvalidBytesOnce) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},           {"abc", 3},         {"äö", 2},          {"日本", 2},
      {"\xf0\x9f\x90\x8d", 1}, {"\xff\x80", 2}, {"\xe2\x82", 2}, {"e\xcc\x81", 2},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(codePointCount(text), count) << text;
}

}  // namespace
