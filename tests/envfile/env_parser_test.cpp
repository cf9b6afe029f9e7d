/*
 * Runs tables of small `.env` texts through parseEnvText and compares the entries, or the exact
 * error text, with what each case expects. The tests all go through the local parse helper, which
 * also gives the same contents to envModel::parse and records a failure when the two disagree.
 * Cases about a single line use expectLineGives, which puts `A=1` in front so that references have
 * something to find; cases about line splitting, limits and errors build whole files and call
 * parse themselves. The tests share no changing state, so their order does not matter.
 */
#include "envfile/env_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "env_model.h"

namespace {

using namespace std::string_literals;

// The contents parsed as a file named "f", so that errors read "f:LINE: reason".
// Every case is also given to the plain model of the rules that the fuzz
// target checks the parser against, so the cases here hold the model to
// the rules as well.
tl::expected<EnvEntries, Error> parse(std::string_view contents) {
  tl::expected<EnvEntries, Error> parsed = parseEnvText(contents, "f");
  envModel::Result model = envModel::parse(contents);
  if (model.failedLine != 0) {
    std::string expected = "f:" + std::to_string(model.failedLine) + ": " + model.reason;
    // The word "success" stands in for a message when the parser accepted the contents, because
    // error() may only be asked of a failed result. The check is an EXPECT, as gtest's fatal
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(parsed ? std::string("success") : parsed.error().message(), expected) << "the model disagrees";
  } else if (!parsed) {
    ADD_FAILURE() << "the model understands what the parser does not: " << parsed.error().message();
  } else {
    // Copied into the model's own container type so that the two can be compared directly. A
    // vector comparison also checks the order, which must be that of each key's first appearance.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : *parsed) entries.emplace_back(key, value);
    // Compared inside EXPECT_TRUE, so a mismatch prints this message and not the entries, whose
    // values can be over 100,000 bytes long in the limit tests.
    EXPECT_TRUE(entries == model.entries) << "the model disagrees on the entries";
  }
  return parsed;
}

// The brackets make empty texts and outer spaces visible in a failure message: an empty key with
// the value `1 ` reads `[]=[1 ] `. Tests with very long values cut the result to 80 characters.
std::string describe(const tl::expected<EnvEntries, Error>& parsed) {
  if (!parsed) return "error " + parsed.error().message();
  std::string text;
  for (const auto& [key, value] : parsed.value()) text += "[" + key + "]=[" + value + "] ";
  return text;
}

// The value the table holds for `key`, or a text no value of the tests is.
std::string valueOf(const EnvEntries& entries, std::string_view key) {
  // The lookup gives a null pointer for an absent key. Turning that into a text lets the caller's
  // comparison fail with a readable message.
  const std::string* value = entries.valueOf(key);
  return value != nullptr ? *value : "<no such key>";
}

// One line parsed after an earlier line `A=1` of the same file.
struct LineCase {
  // Written without its line feed, which expectLineGives adds.
  std::string line;
  // The key as stored, after the export prefix and outer spaces are gone. It may be `A` itself, in
  // which case the line replaces the earlier entry.
  std::string key;
  std::string value;
};

// A failed ASSERT returns from this helper only, so the calling loop still goes on to its
// remaining cases.
void expectLineGives(const LineCase& c) {
  auto parsed = parse("A=1\n" + c.line + "\n");
  ASSERT_TRUE(parsed) << c.line << ": " << describe(parsed);
  EnvEntries expected{{"A", "1"}};
  // Starts from the entry of the earlier line and sets the case's key on top. For `A=$A$A` the key
  // is `A` again, so the expected table is the single entry A=11, not two entries.
  expected.assign(c.key, c.value);
  EXPECT_EQ(*parsed, expected) << c.line << " gave " << describe(parsed);
}

// Whichever of '=' and ':' comes first splits the line, and later ones belong to the value:
// `KEY:a=b` splits at the colon and gives `a=b`. An empty key is accepted at this stage.
TEST(EnvParsing, SplitsKeyAndValueAtTheRightSeparator) {
  const LineCase cases[] = {
      {"KEY=value", "KEY", "value"},
      {"KEY = value", "KEY", "value"},
      {"KEY: value", "KEY", "value"},
      {"KEY:a=b", "KEY", "a=b"},
      {"KEY=a:b", "KEY", "a:b"},
      {"KEY=a=b", "KEY", "a=b"},
      {"KEY:a:b", "KEY", "a:b"},
      {"KEY=", "KEY", ""},
      {"KEY:", "KEY", ""},
      {"KEY=hello world", "KEY", "hello world"},
      {"=1", "", "1"},
      {": x", "", "x"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// The prefix is the six bytes `export`, with no space needed after them, so `exported=1` leaves
// the key `ed`. It is removed before the key is trimmed: in ` export KEY=value` the leading space
// hides it, and the key becomes `export KEY`.
TEST(EnvParsing, RemovesTheExportPrefixOnceAndOnlyAtTheStartOfTheLine) {
  const LineCase cases[] = {
      {"export KEY=value", "KEY", "value"},
      {"exportKEY=value", "KEY", "value"},
      {"exported=1", "ed", "1"},
      {" export KEY=value", "export KEY", "value"},
      {"export export KEY=1", "export KEY", "1"},
      {"export=1", "", "1"},
      {"Export KEY=1", "Export KEY", "1"},
      {"export\tKEY=1", "\tKEY", "1"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// The comment is cut before the value is trimmed, so in `KEY=value\t# c` the tab before the hash
// ends up last and stays.
TEST(EnvParsing, TrimsSpacesButNotTabsFromKeysAndValues) {
  const LineCase cases[] = {
      {"  KEY  =  value  ", "KEY", "value"},
      {"\tKEY=1", "\tKEY", "1"},
      {"KEY\t=1", "KEY\t", "1"},
      {"KEY= \tvalue\t ", "KEY", "\tvalue\t"},
      {"KEY=value\t# c", "KEY", "value\t"},
      {"my key's \"name\"=1", "my key's \"name\"", "1"},
      {"lower=1", "lower", "1"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// A value of one character is kept as it is; otherwise a lone quote would count as both the
// opening and the closing one. Only the outermost pair goes, so `"a" "b"` becomes `a" "b`, and a
// tab before the first quote means the value does not begin with a quote.
TEST(EnvParsing, RemovesQuotesOnlyWhenTheValueBeginsAndEndsWithThem) {
  const LineCase cases[] = {
      {"KEY=\"\"", "KEY", ""},
      {"KEY=''", "KEY", ""},
      {"KEY=\"hello world\"", "KEY", "hello world"},
      {"KEY='hello world'", "KEY", "hello world"},
      {"KEY=\"a\" \"b\"", "KEY", "a\" \"b"},
      {"KEY=\"abc\"def", "KEY", "\"abc\"def"},
      {"KEY=\"", "KEY", "\""},
      {"KEY='", "KEY", "'"},
      {"KEY=$", "KEY", "$"},
      {"KEY=\\", "KEY", "\\"},
      {"KEY=\"'", "KEY", "\"'"},
      {"KEY='a'b'", "KEY", "a'b"},
      {"KEY= \"x\" ", "KEY", "x"},
      {"KEY=\t\"x\"", "KEY", "\t\"x\""},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// The line is cut at each hash, and a piece holding exactly one double or exactly one single quote
// switches protection on or off and is kept. Other pieces after the first survive only while
// protection is on. `KEY=a # b # it's` has the pieces `KEY=a `, ` b ` and ` it's`: the second is
// dropped, the third is kept for its lone quote, and joining them again gives `a # it's`.
TEST(EnvParsing, RemovesCommentsUnlessALoneQuoteProtectsTheHash) {
  const LineCase cases[] = {
      {"KEY=value # comment", "KEY", "value"},
      {"KEY=value#comment", "KEY", "value"},
      {"KEY=\"va#lue\" # comment", "KEY", "va#lue"},
      {"KEY='a#b'", "KEY", "a#b"},
      {"KEY=value # it's", "KEY", "value # it's"},
      {"KEY=\"x\" # it's", "KEY", "\"x\" # it's"},
      {"KEY=a # b # it's", "KEY", "a # it's"},
      {"KEY=a#b", "KEY", "a"},
      {"KEY=\"a#b\"", "KEY", "a#b"},
      {"KEY=\"a#b#c\"", "KEY", "a#b#c"},
      {"KEY=\"a#b\"#c", "KEY", "a#b"},
      {"KEY=a##b", "KEY", "a"},
      {"KEY=\"a\"\"#b", "KEY", "a\""},
      {"KEY='it\"s'#x", "KEY", "'it\"s'#x"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// Only `\n` and `\r` become control characters; before other characters the backslash is just
// dropped, so `\t` gives a plain `t`. Pairs are read from left to right: in `"\\n"` the two
// backslashes make one and the `n` stays a letter. In `"a\"` the backslash has nothing after it
// inside the quotes and is kept.
TEST(EnvParsing, ResolvesEscapesInDoubleQuotedValuesOnly) {
  const LineCase cases[] = {
      {"KEY=\"a\\nb\"", "KEY", "a\nb"},
      {"KEY=\"a\\rb\"", "KEY", "a\rb"},
      {"KEY=a\\nb", "KEY", "a\\nb"},
      {"KEY='a\\nb'", "KEY", "a\\nb"},
      {"KEY=\"a\\tb\"", "KEY", "atb"},
      {"KEY=\"a\\\"b\"", "KEY", "a\"b"},
      {"KEY=\"a\\\\b\"", "KEY", "a\\b"},
      {"KEY=\"a\\'b\"", "KEY", "a'b"},
      {"KEY=\"\\u00e9\"", "KEY", "u00e9"},
      {"KEY=\"\\101\"", "KEY", "101"},
      {"KEY=\"a\\\"", "KEY", "a\\"},
      {"KEY=\"\\\\n\"", "KEY", "\\n"},
      {"KEY=\"\\n\\n\"", "KEY", "\n\n"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

// Names consist of capitals, digits and underscores, so `$Ab` is `$A` followed by `b`, while `$a`
// names nothing and stays. Braces need not match, and `$(` merely loses its dollar sign. Double
// quotes resolve escapes before expansion: `"\\$A"` first becomes `\$A`, whose dollar sign is
// escaped, and ends as `$A`. Without the quotes, `\\$A` keeps its first backslash and gives `\$A`.
TEST(EnvParsing, ExpandsReferencesToEarlierKeysOfTheFile) {
  const LineCase cases[] = {
      {"KEY=$A", "KEY", "1"},
      {"KEY=${A}", "KEY", "1"},
      {"KEY=\"$A\"", "KEY", "1"},
      {"KEY='$A'", "KEY", "$A"},
      {"KEY=x$A-y", "KEY", "x1-y"},
      {"KEY=$Ab", "KEY", "1b"},
      {"KEY=$a", "KEY", "$a"},
      {"KEY=$HOME", "KEY", ""},
      {"KEY=\\$A", "KEY", "$A"},
      {"KEY=\"\\$A\"", "KEY", "$A"},
      {"KEY=\"\\\\$A\"", "KEY", "$A"},
      {"KEY=\\\\$A", "KEY", "\\$A"},
      {"KEY=$$A", "KEY", "$1"},
      {"KEY=$(A)", "KEY", "(A)"},
      {"KEY=${A", "KEY", "1"},
      {"KEY=$A}", "KEY", "1"},
      {"KEY=$A_B", "KEY", ""},
      {"KEY=${", "KEY", "${"},
      {"KEY=${}", "KEY", "${}"},
      {"KEY=${}A", "KEY", "${}A"},
      {"KEY=$-", "KEY", "$-"},
      {"KEY=a$", "KEY", "a$"},
      {"KEY=\\${A}", "KEY", "${A}"},
      {"KEY=\\$(A)", "KEY", "$(A)"},
      {"KEY=$({A})", "KEY", "({A})"},
      {"KEY=$\\$A", "KEY", "$$A"},
      {"KEY=a\\b$A", "KEY", "a\\b1"},
      {"KEY=$A$A${A}", "KEY", "111"},
      {"KEY=\"$A\\n$A\"", "KEY", "1\n1"},
      {"A=$A$A", "A", "11"},
  };
  for (const LineCase& c : cases) expectLineGives(c);
}

TEST(EnvParsing, FailsOnALineWithoutSeparator) {
  // Comments are removed before the separator is looked for, so the '=' in `KE#Y=1` does not
  // count. One carriage return is taken off ` \t\r\r`; the other is not a blank, so the line is
  // not skipped. A byte-order mark likewise keeps its line from starting with a hash.
  const std::string lines[] = {"KEY", "KE#Y=1", "KEY # =1", " KEY\t", " \t\r\r", "\xEF\xBB\xBF# BOM"};
  for (const std::string& line : lines) {
    auto parsed = parse("A=1\n" + line + "\nB=2\n");
    ASSERT_FALSE(parsed) << line << " gave " << describe(parsed);
    EXPECT_EQ(parsed.error().message(), "f:2: Can't separate key from value") << line;
  }
}

TEST(EnvParsing, SkipsBlankAndCommentLines) {
  // `\t#KEY=1` has to be recognised as a comment line before its comment is cut, since what
  // remains, a single tab, would fail for want of a separator.
  const std::string lines[] = {"# comment", "", " ", "\t \t", "   # indented comment", "\t#KEY=1", "#"};
  for (const std::string& line : lines) {
    auto parsed = parse("A=1\n" + line + "\n");
    ASSERT_TRUE(parsed) << line << ": " << describe(parsed);
    EXPECT_EQ(*parsed, (EnvEntries{{"A", "1"}})) << line;
  }
}

// Whole files: line splitting, order and the line limit.
struct FileCase {
  const char* description;
  std::string contents;
  // Listed in the order the keys first appear: a later duplicate changes the value but keeps the
  // place.
  EnvEntries entries;
};

TEST(EnvParsing, ParsesWholeFiles) {
  // The byte-order mark and the `A` after it are separate literals because `A` is a hexadecimal
  // digit and would otherwise be read as part of the `\xBF` escape. The `s` suffix keeps the text
  // after an embedded NUL, where a plain literal would end.
  const FileCase cases[] = {
      {"an empty file", "", {}},
      {"only comments and blank lines", "# a\n\n  \n\t# b\n", {}},
      {"a last line without a line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"a later duplicate replaces the value, a line between sees the earlier one",
       "A=1\nB=$A\nA=2\n",
       {{"A", "2"}, {"B", "1"}}},
      {"a reference to a later key is empty", "B=$C\nC=1\n", {{"B", ""}, {"C", "1"}}},
      {"an earlier line may define HOME", "HOME=/h\nKEY=$HOME\n", {{"HOME", "/h"}, {"KEY", "/h"}}},
      {"replacement text is not scanned again", "A=1\nP='$A'\nKEY=$P\n",
       {{"A", "1"}, {"P", "$A"}, {"KEY", "$A"}}},
      {"a reference that names nothing yet is empty, a self reference sees the old value",
       "A=x$A\nA=y$A\n",
       {{"A", "yx"}}},
      {"the empty keys of different forms are one key", "=1\nexport=2\n: 3\n", {{"", "3"}}},
      {"CRLF line ends", "A=1\r\nB=\"x\"\r\n# c\r\n\r\n", {{"A", "1"}, {"B", "x"}}},
      {"two carriage returns keep one in the value", "A=x\r\r\nB=1\n", {{"A", "x\r"}, {"B", "1"}}},
      {"a carriage return at the very end is removed", "A=1\nB=2\r", {{"A", "1"}, {"B", "2"}}},
      {"only the last of two final carriage returns is removed", "A=2\r\r", {{"A", "2\r"}}},
      {"carriage returns alone do not end lines", "A=1\rB=2\r", {{"A", "1\rB=2"}}},
      {"a byte-order mark is part of the first key", "\xEF\xBB\xBF" "A=1\nB=2\n",
       {{"\xEF\xBB\xBF" "A", "1"}, {"B", "2"}}},
      {"bytes outside ASCII pass unchanged", "K\xC3\xA9=\xFF\x80 x\n", {{"K\xC3\xA9", "\xFF\x80 x"}}},
      {"a NUL byte is an ordinary byte", "A=a\0b\nB\0=1\n"s, {{"A", "a\0b"s}, {"B\0"s, "1"}}},
      {"a line feed from an escape does not end the line", "A=\"x\\ny\"\nB=$A\n",
       {{"A", "x\ny"}, {"B", "x\ny"}}},
  };
  for (const FileCase& c : cases) {
    auto parsed = parse(c.contents);
    ASSERT_TRUE(parsed) << c.description << ": " << describe(parsed);
    EXPECT_EQ(*parsed, c.entries) << c.description << " gave " << describe(parsed);
  }
}

TEST(EnvParsing, GivesTheSameEntriesForCrlfAndLfLineEnds) {
  // Eight lines covering a comment, a blank line, the export prefix, both kinds of quotes,
  // references and a protected hash, as each could treat a stray carriage return differently.
  const std::string lines[] = {"# settings",    "export PYPI_USERNAME=__token__", "",  "URL: \"https://x/$U\"",
                               "B='a#b' # c",   "C=\"x\\ny\"",                    "D=$B${C}", "E=v # it's"};
  std::string lf;
  std::string crlf;
  for (const std::string& line : lines) {
    lf += line + "\n";
    crlf += line + "\r\n";
  }
  auto fromLf = parse(lf);
  auto fromCrlf = parse(crlf);
  ASSERT_TRUE(fromLf) << describe(fromLf);
  ASSERT_TRUE(fromCrlf) << describe(fromCrlf);
  EXPECT_EQ(*fromCrlf, *fromLf);
  // Equality alone would also hold if both forms lost the same entries. The comment and the blank
  // line give none, which leaves six of the eight.
  EXPECT_EQ(fromLf->size(), 6u) << describe(fromLf);
}

// Files that fail as a whole, and the line that made them fail.
struct FailingFileCase {
  const char* description;
  std::string contents;
  // Counted from 1, with blank and comment lines included.
  std::size_t line;
  std::string reason;
};

// A line of exactly `bytes` bytes without its line end; two of them are `K=`, so lineOf(65535) has
// a value of 65,533. `bytes` must be at least 2, or the unsigned subtraction wraps around.
std::string lineOf(std::size_t bytes) { return "K=" + std::string(bytes - 2, 'v'); }

TEST(EnvParsing, FailsTheWholeFileAtTheFirstBadLine) {
  const std::string tooLong = "line longer than 65535 bytes";
  const std::string noSeparator = "Can't separate key from value";
  const FailingFileCase cases[] = {
      {"a bad last line", "A=1\nB=2\n\n# c\nC", 5, noSeparator},
      {"a bad first line before good ones", "C\nA=1\n", 1, noSeparator},
      {"a comment cut line", "A=1\nKE#Y=1\n", 2, noSeparator},
      {"a byte-order mark before a comment", "\xEF\xBB\xBF# c\nA=1\n", 1, noSeparator},
      {"a blank line with two carriage returns", "A=1\r\n \r\r\nB=2\r\n", 2, noSeparator},
      {"a line of 65,536 bytes", "A=1\n" + lineOf(65536) + "\nB=2\n", 2, tooLong},
      {"a last line of 65,536 bytes without a line feed", "A=1\n" + lineOf(65536), 2, tooLong},
      {"a line of 65,535 bytes and a carriage return", lineOf(65535) + "\r\n", 1, tooLong},
      {"a last line of 65,535 bytes and a carriage return", lineOf(65535) + "\r", 1, tooLong},
      {"a line that is too long after a bad line", "A=1\nBAD\n" + lineOf(70000) + "\n", 3, tooLong},
      {"a comment line that is too long", "#" + std::string(65535, ' ') + "\n", 1, tooLong},
  };
  for (const FailingFileCase& c : cases) {
    auto parsed = parse(c.contents);
    ASSERT_FALSE(parsed) << c.description << " gave " << describe(parsed);
    EXPECT_EQ(parsed.error().message(), "f:" + std::to_string(c.line) + ": " + c.reason) << c.description;
  }
}

TEST(EnvParsing, AcceptsLinesOfExactlyTheLimit) {
  struct LimitCase {
    const char* description;
    std::string contents;
    // The line's length less the two bytes of `K=` and, where there is one, the carriage return:
    // 65,535 - 2 - 1 = 65,532 in the last case.
    std::size_t valueBytes;
  };
  const LimitCase cases[] = {
      {"a line of 65,535 bytes", lineOf(65535) + "\nB=2\n", 65533},
      {"a last line of 65,535 bytes", lineOf(65535), 65533},
      {"a line of 65,534 bytes and a carriage return", lineOf(65534) + "\r\nB=2\r\n", 65532},
  };
  for (const LimitCase& c : cases) {
    auto parsed = parse(c.contents);
    ASSERT_TRUE(parsed) << c.description << ": " << describe(parsed).substr(0, 80);
    EXPECT_EQ(valueOf(*parsed, "K"), std::string(c.valueBytes, 'v')) << c.description;
  }
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) result.append(piece);
  return result;
}

// Lines made of the characters that steer comment removal, quoting and
// expansion, near the length limit: their results show that each construct
// was handled whole.
TEST(EnvParsing, HandlesLongLinesOfSpecialCharacters) {
  // Two-byte pieces repeated this often make 65,000 bytes, which leaves 535 for the key and quotes
  // under the line limit. The number must stay even for the case of quotes between hashes: each
  // quote switches protection, and only an even count leaves it off at the end, so that the final
  // hash is dropped.
  const std::size_t n = 32500;
  struct LongCase {
    const char* description;
    std::string line;
    std::string value;
  };
  const std::string quotesAndHashes = repeat("'#", n);  // K='#'#...'# keeps up to the last quote
  // In the last case the dropped hash leaves 2n - 1 bytes, and removing the outer quotes leaves 2n
  // - 3, starting at the second byte. In the case of backslashes, 2n of them pair up into n.
  const LongCase cases[] = {
      {"hashes after a value", "K=v" + std::string(2 * n, '#'), "v"},
      {"hashes inside quotes", "K=\"" + std::string(2 * n, '#') + "\"", std::string(2 * n, '#')},
      {"references", "K=" + repeat("$A", n), std::string(n, '1')},
      {"lone dollar signs", "K=" + std::string(2 * n, '$'), std::string(2 * n, '$')},
      {"open braces before a reference", "K=" + std::string(2 * n, '{') + "$A", std::string(2 * n, '{') + "1"},
      {"unfinished braced references", "K=" + repeat("${", n), repeat("${", n)},
      {"backslashes in quotes", "K=\"" + std::string(2 * n, '\\') + "\"", std::string(n, '\\')},
      {"escaped dollar signs", "K=" + repeat("\\$", n), std::string(n, '$')},
      {"a long undefined name", "K=$" + std::string(2 * n, 'A'), ""},
      {"quotes between hashes", "K=" + quotesAndHashes, quotesAndHashes.substr(1, quotesAndHashes.size() - 3)},
  };
  for (const LongCase& c : cases) {
    auto parsed = parse("A=1\n" + c.line + "\n");
    ASSERT_TRUE(parsed) << c.description << ": " << describe(parsed).substr(0, 80);
    EXPECT_EQ(valueOf(*parsed, "K"), c.value) << c.description;
  }
}

}  // namespace

namespace {

// A value may make "KEY=value" and its NUL at most 131,072 bytes long, the
// most a child's environment takes in one string. `A` holds 65,533 bytes,
// so two references and a few more bytes reach that limit exactly.
const std::string kLongA = "A=" + std::string(65533, 'a') + "\n";

TEST(EnvParsing, AcceptsValuesUpToTheLongestEnvironmentString) {
  struct LimitCase {
    const char* description;
    std::string line;
    std::string key;
    std::size_t valueBytes;
  };
  // Two references give 131,066 bytes. Under the key `K` there is room for 131,072 - 1 - 2 =
  // 131,069, so three more bytes fit; under `KEY` only one does. In the quoted case `\n`, `\\` and
  // `z` come to those three bytes once resolved.
  const LimitCase cases[] = {
      {"K, '=', the value and the NUL make exactly 131,072 bytes", "K=$A$Axyz", "K", 131069},
      {"a longer key leaves less room for the value", "KEY=$A$Ax", "KEY", 131067},
      {"a double-quoted value after its escapes are resolved", "K=\"$A\\n$A\\\\z\"", "K", 131069},
      {"export and the spaces around the key do not count", "export K = $A${A}xyz ", "K", 131069},
  };
  for (const LimitCase& c : cases) {
    auto parsed = parse(kLongA + c.line + "\n");
    ASSERT_TRUE(parsed) << c.description << ": " << describe(parsed).substr(0, 80);
    EXPECT_EQ(valueOf(*parsed, c.key).size(), c.valueBytes) << c.description;
    // Checks the table itself: key, '=', value and NUL must add up to the limit exactly, or the
    // case would not test the boundary.
    EXPECT_EQ(c.key.size() + 1 + c.valueBytes + 1, 131072u) << c.description;
  }
}

TEST(EnvParsing, FailsTheFileAtAValueTooLongForTheEnvironment) {
  const std::string tooLong = "value too long";
  const FailingFileCase cases[] = {
      {"one byte more than the limit", kLongA + "K=$A$Axyzw\nB=1\n", 2, tooLong},
      {"the same value under a longer key", kLongA + "KEY=$A$Axy\n", 2, tooLong},
      {"a double-quoted value", kLongA + "K=\"$A\\n$A\\\\zw\"\n", 2, tooLong},
      {"thousands of references on one line", kLongA + "B=" + repeat("$A", 30000) + "\n", 2, tooLong},
      {"a value that doubles on every line", "A=0123456789abcdef\n" + repeat("A=$A$A\n", 20), 14, tooLong},
      {"a value too long before a line without separator", kLongA + "B=$A$A$A\nBROKEN\n", 2, tooLong},
      {"a line without separator before a value too long", kLongA + "BROKEN\nB=$A$A$A\n", 2,
       "Can't separate key from value"},
      {"a line that is too long anywhere comes first", kLongA + "B=$A$A$A\n" + lineOf(65536) + "\n", 3,
       "line longer than 65535 bytes"},
  };
  for (const FailingFileCase& c : cases) {
    auto parsed = parse(c.contents);
    ASSERT_FALSE(parsed) << c.description << " gave " << describe(parsed).substr(0, 80);
    EXPECT_EQ(parsed.error().message(), "f:" + std::to_string(c.line) + ": " + c.reason) << c.description;
  }
}

}  // namespace
