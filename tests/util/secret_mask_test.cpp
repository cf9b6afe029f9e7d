#include "util/secret_mask.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The pieces maskSecrets hands on, in order.
std::vector<std::string_view> maskedPieces(const std::vector<std::string_view>& pieces,
                                           const std::vector<std::string_view>& secrets) {
  std::vector<std::string_view> masked;
  maskSecrets(pieces, secrets, [&masked](std::string_view piece) { masked.push_back(piece); });
  return masked;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

bool isMaskRun(std::string_view piece) {
  return !piece.empty() && piece.find_first_not_of('*') == std::string_view::npos;
}

// Every piece of `masked` lies inside one of `pieces` or is a run of
// asterisks from outside them: the masking handed out views, never copies.
bool pointsIntoInput(const std::vector<std::string_view>& masked, const std::vector<std::string_view>& pieces) {
  for (std::string_view piece : masked) {
    bool inside = false;
    for (std::string_view input : pieces) {
      std::less_equal<const char*> notAfter;
      if (notAfter(input.data(), piece.data()) && notAfter(piece.data() + piece.size(), input.data() + input.size())) {
        inside = true;
      }
    }
    if (!inside && !isMaskRun(piece)) return false;
  }
  return true;
}

struct MaskCase {
  const char* description;
  std::string text;
  std::vector<std::string> secrets;
  std::string masked;
};

const MaskCase kCases[] = {
    {"no secrets leave the text alone", "user hunter2 here", {}, "user hunter2 here"},
    {"an empty secret is ignored", "abc", {""}, "abc"},
    {"an empty text stays empty", "", {"hunter2"}, ""},
    {"a secret that does not occur", "nothing to hide", {"hunter2"}, "nothing to hide"},
    {"a secret in the middle", "pw=hunter2;", {"hunter2"}, "pw=****;"},
    {"a secret at the start", "hunter2 was here", {"hunter2"}, "**** was here"},
    {"a secret at the end", "the password is hunter2", {"hunter2"}, "the password is ****"},
    {"the whole text is the secret", "hunter2", {"hunter2"}, "****"},
    {"a repeated secret", "hunter2 and hunter2 again", {"hunter2"}, "**** and **** again"},
    {"adjacent occurrences", "hunter2hunter2", {"hunter2"}, "********"},
    {"a near miss at the end", "hunter", {"hunter2"}, "hunter"},
    {"a near miss restarts the search", "hunhunter2", {"hunter2"}, "hun****"},
    {"a repeated first byte", "aaab", {"aab"}, "a****"},
    {"self-overlapping occurrences: the leftmost, then on behind it", "aaaaa", {"aa"}, "********a"},
    {"self-overlap in the middle", "ababa", {"aba"}, "****ba"},
    {"two secrets", "user:pass1234@host and token5678", {"pass1234", "token5678"}, "user:****@host and ****"},
    {"overlapping secrets: the leftmost wins", "xabcdx", {"bcd", "abc"}, "x****dx"},
    {"overlapping secrets in the other order", "xabcdx", {"abc", "bcd"}, "x****dx"},
    {"a secret that is a prefix of the other: the longest wins", "password!", {"pass", "password"}, "****!"},
    {"the prefix alone still counts", "pass word", {"password", "pass"}, "**** word"},
    {"a secret that is a suffix of the other", "password", {"word", "password"}, "****"},
    {"a secret inside the other", "xabcdx", {"bc", "abcd"}, "x****x"},
    {"the longer one found later but starting earlier", "abcd", {"bc", "abcd"}, "****"},
    {"the inner one when the outer does not complete", "abce", {"abcd", "bc"}, "a****e"},
    {"a short secret after a long candidate fails", "zabq", {"zabcdefg", "b"}, "za****q"},
    {"the leftmost before the longest", "zabcdef", {"abcdef", "zab"}, "****cdef"},
    {"touching occurrences of two secrets", "abcdef", {"abc", "def"}, "********"},
    {"the same secret twice", "a secret", {"secret", "secret"}, "a ****"},
    {"bytes that are not text", std::string("\0\xff\n\0\xff", 5), {std::string("\xff\n\0", 3)},
     std::string("\0****\xff", 6)},
    {"the mask's own bytes are no secret", "****", {"**"}, "********"},
};

TEST(MaskSecrets, ReplacesEveryOccurrenceLeftmostLongest) {
  for (const MaskCase& test : kCases) {
    SCOPED_TRACE(test.description);
    std::vector<std::string_view> secrets(test.secrets.begin(), test.secrets.end());
    std::vector<std::string_view> pieces = {test.text};
    std::vector<std::string_view> masked = maskedPieces(pieces, secrets);
    EXPECT_EQ(joined(masked), test.masked);
    EXPECT_TRUE(pointsIntoInput(masked, pieces));
  }
}

TEST(MaskSecrets, FindsOccurrencesSplitAtEveryPositionAcrossPieces) {
  for (const MaskCase& test : kCases) {
    SCOPED_TRACE(test.description);
    std::vector<std::string_view> secrets(test.secrets.begin(), test.secrets.end());
    std::string_view text = test.text;
    // Two and three pieces, each cut anywhere, with empty pieces wherever
    // the cuts meet or touch an end.
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        std::vector<std::string_view> pieces = {text.substr(0, first), text.substr(first, second - first),
                                                text.substr(second)};
        std::vector<std::string_view> masked = maskedPieces(pieces, secrets);
        EXPECT_EQ(joined(masked), test.masked) << "cut at " << first << " and " << second;
        EXPECT_TRUE(pointsIntoInput(masked, pieces)) << "cut at " << first << " and " << second;
      }
    }
    // One byte a piece, with an empty piece between any two.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes.push_back(text.substr(i, 1));
      bytes.emplace_back();
    }
    EXPECT_EQ(joined(maskedPieces(bytes, secrets)), test.masked) << "one byte a piece";
  }
}

TEST(MaskSecrets, HandsBackTheSamePiecesWhenNothingIsFound) {
  std::string first(100000, 'x');
  std::string second = "tail without a secret";
  std::vector<std::string_view> pieces = {first, "", second};
  for (const std::vector<std::string_view>& secrets :
       {std::vector<std::string_view>{}, std::vector<std::string_view>{"hunter2"}}) {
    std::vector<std::string_view> masked = maskedPieces(pieces, secrets);
    ASSERT_GE(masked.size(), 2u);
    std::vector<std::string_view> nonEmpty;
    for (std::string_view piece : masked) {
      if (!piece.empty()) nonEmpty.push_back(piece);
    }
    ASSERT_EQ(nonEmpty.size(), 2u);
    EXPECT_EQ(nonEmpty[0].data(), first.data());
    EXPECT_EQ(nonEmpty[0].size(), first.size());
    EXPECT_EQ(nonEmpty[1].data(), second.data());
    EXPECT_EQ(nonEmpty[1].size(), second.size());
  }
}

TEST(MaskSecrets, MasksASecretThatSpansManyPieces) {
  // A secret longer than the pieces it is cut into, between two other
  // occurrences, in a text whose other bytes nearly match it.
  std::string secret = "s3cr3t-passw0rd";
  std::string text = "s3cr3t-passw0r " + secret + secret.substr(0, 10) + secret + " end";
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size(); at += 3) pieces.push_back(std::string_view(text).substr(at, 3));
  EXPECT_EQ(joined(maskedPieces(pieces, {secret})), "s3cr3t-passw0r ****s3cr3t-pas**** end");
}

TEST(MaskSecrets, HandsOnMasksThatTouchAsOneRunWithoutListingThem) {
  // A text that is the secret a million times over: the masks come as a
  // few long runs of asterisks, not as a million pieces.
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "Zq9-secret-77";
  std::size_t calls = 0;
  std::size_t asterisks = 0;
  maskSecrets({text}, {"Zq9-secret-77"}, [&](std::string_view piece) {
    ++calls;
    EXPECT_TRUE(isMaskRun(piece));
    asterisks += piece.size();
  });
  EXPECT_EQ(asterisks, 1000000 * kSecretMask.size());
  EXPECT_LE(calls, asterisks / 4096 + 1);

  // Plain bytes between the masks end a run.
  std::vector<std::string_view> masked = maskedPieces({"pw1234pw1234 pw1234"}, {"pw1234"});
  ASSERT_EQ(masked.size(), 3u);
  EXPECT_EQ(masked[0], "********");
  EXPECT_EQ(masked[1], " ");
  EXPECT_EQ(masked[2], "****");
}

// The masking as the definition reads, on one contiguous text: at each
// position the longest secret that starts there, else the byte itself.
std::string maskedByDefinition(const std::string& text, const std::vector<std::string_view>& secrets) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t longest = 0;
    for (std::string_view secret : secrets) {
      if (!secret.empty() && secret.size() > longest && text.compare(at, secret.size(), secret) == 0) {
        longest = secret.size();
      }
    }
    if (longest > 0) {
      result += kSecretMask;
      at += longest;
    } else {
      result += text[at++];
    }
  }
  return result;
}

TEST(MaskSecrets, AgreesWithTheDefinitionOnRandomTextsSecretsAndCuts) {
  // A three-letter alphabet makes overlaps, near misses and secrets inside
  // secrets common; the cuts fall anywhere.
  std::mt19937 random(20261223);
  auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  auto word = [&](std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + below(3));
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> secretStorage;
    for (std::size_t count = 1 + below(3); count > 0; --count) secretStorage.push_back(word(1 + below(5)));
    std::vector<std::string_view> secrets(secretStorage.begin(), secretStorage.end());
    std::string text = word(below(40));
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t size = std::min(text.size() - at, below(8));
      pieces.push_back(std::string_view(text).substr(at, size));
      at += size;
    }
    std::string expected = maskedByDefinition(text, secrets);
    std::vector<std::string_view> masked = maskedPieces(pieces, secrets);
    ASSERT_EQ(joined(masked), expected) << "text " << text << ", first secret " << secretStorage[0];
    ASSERT_TRUE(pointsIntoInput(masked, pieces));
  }
}

// Output whose middle was left out: head, gap line, tail, with the marks
// around the gap line as the capture buffer puts them. `|` in the head and
// the tail splits them into pieces.
struct GapCase {
  const char* description;
  std::string head;
  std::string tail;
  std::vector<std::string> secrets;
  std::string masked;  // with "[gap]" for the gap line
};

const GapCase kGapCases[] = {
    {"a secret cut in two", "token=hunt", "er2\ntoken=hunter2\n", {"hunter2"}, "token=****[gap]****\ntoken=****\n"},
    {"the longest start of a secret", "pw=ahah", "y", {"ahahx"}, "pw=****[gap]y"},
    {"the start split across pieces", "pw=hu|n", "", {"hunter2"}, "pw=****[gap]"},
    {"the end split across pieces", "", "te|r2 ok", {"hunter2"}, "[gap]**** ok"},
    {"one byte of a secret on each side", "xh", "2y", {"hunter2"}, "x****[gap]****y"},
    {"a whole secret just before the gap, no more", "pw=abab", "", {"abab"}, "pw=****[gap]"},
    {"the end of one secret, the start of another", "a=AB", "CD b=", {"ABXY", "WXCD"}, "a=****[gap]**** b="},
    {"a secret holding line feeds", "x\na\n", "\nc\n", {"a\nb\nc"}, "x\n****[gap]****\n"},
    {"no part of a secret: nothing changes", "abc\n", "def\n", {"hunter2"}, "abc\n[gap]def\n"},
    {"the gap line itself is left alone", "", "", {"yw", "\nx"}, "[gap]"},
};

TEST(MaskSecrets, LeavesNoPartOfASecretNextToAGap) {
  const std::string gapLine = "wendrake: 9 bytes of output left out here: out of memory\n";
  for (const GapCase& test : kGapCases) {
    SCOPED_TRACE(test.description);
    std::vector<std::string_view> pieces;
    auto split = [&pieces](std::string_view text) {
      for (std::size_t bar; (bar = text.find('|')) != std::string_view::npos; text.remove_prefix(bar + 1)) {
        pieces.push_back(text.substr(0, bar));
      }
      if (!text.empty()) pieces.push_back(text);
    };
    split(test.head);
    pieces.insert(pieces.end(), {kTextBreaksOff, gapLine, kTextResumes});
    split(test.tail);
    std::vector<std::string_view> secrets(test.secrets.begin(), test.secrets.end());

    std::string masked = joined(maskedPieces(pieces, secrets));

    std::size_t gap = masked.find(gapLine);
    ASSERT_NE(gap, std::string::npos) << masked;
    EXPECT_EQ(masked.replace(gap, gapLine.size(), "[gap]"), test.masked);
  }
}

}  // namespace
