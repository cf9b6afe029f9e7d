#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitAt, GivesOneMorePieceThanSeparatorsAndKeepsEmptyOnes) {
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",", {"", ""}},
      {"a,,b,", {"a", "", "b", ""}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(splitAt(text, ','), pieces) << text;
}

TEST(TrimWhiteSpace, TakesUnicodeWhiteSpaceOffBothEndsAndStopsAtAnythingElse) {
  const struct {
    const char* description;
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"nothing to take", "a b", "a b"},
      {"ASCII white space at both ends", " \t\n\v\f\ra b\r\n ", "a b"},
      {"all white space", " \t\xc2\xa0 ", ""},
      {"the empty text", "", ""},
      {"no-break spaces and an ideographic space", "\xc2\xa0x\xe3\x80\x80", "x"},
      {"next line and the line and paragraph separators", "\xc2\x85x\xe2\x80\xa8\xe2\x80\xa9", "x"},
      {"a zero-width space is no white space", "\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
      {"a character outside ASCII ends the trim at the end", "a \xc3\xa9 ", "a \xc3\xa9"},
      {"an invalid byte stops the trim at the start", "\xff a", "\xff a"},
      {"an invalid byte stops the trim at the end", "a \xff", "a \xff"},
      {"white space after an invalid byte still goes", "\x80 ", "\x80"},
      {"a white space sequence cut short stays", "a\xe3\x80", "a\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.description;
}

TEST(TrimSpaces, TakesOnlyAsciiSpaces) {
  EXPECT_EQ(trimSpaces("  help, h "), "help, h");
  EXPECT_EQ(trimSpaces("\th\t"), "\th\t");
  EXPECT_EQ(trimSpaces("   "), "");
}

TEST(LowerFirstLetter, LowersTheFirstLetterOfAWordButNotOfAnAcronym) {
  const std::pair<std::string, std::string> cases[] = {
      {"Permission denied", "permission denied"},
      {"CPU time limit exceeded", "CPU time limit exceeded"},
      {"I/O possible", "I/O possible"},
      {"Ab", "ab"},
      {"A", "A"},
      {"", ""},
      {"already lower", "already lower"},
  };
  for (const auto& [sentence, lowered] : cases) EXPECT_EQ(lowerFirstLetter(sentence), lowered) << sentence;
}

}  // namespace
