#include "trusted_publishing/index_answers.h"

#include <gtest/gtest.h>

namespace {

std::string failureOf(const Result<std::string>& result) {
  return result ? "value " + *result : result.error().message();
}

TEST(IndexAnswers, ReadTheTextEachAnswerCarries) {
  EXPECT_EQ(failureOf(parseAudience(R"({"audience": "pypi"})")), "value pypi");
  EXPECT_EQ(failureOf(parseGitHubToken(R"({"count": 1, "value": "a.b.c"})")), "value a.b.c");
  EXPECT_EQ(failureOf(parseMintedToken(R"({"success": true, "token": "pypi-x", "expires": 1})")), "value pypi-x");
}

TEST(IndexAnswers, SayWhyAnAnswerIsMalformed) {
  struct Case {
    std::string_view body;
    std::string_view failure;
  };
  const Case cases[] = {
      {"", "malformed answer: not JSON"},
      {"<html>busy</html>", "malformed answer: not JSON"},
      {R"({"audience": "pypi")", "malformed answer: not JSON"},
      {R"(["audience"])", "malformed answer: no \"audience\" text"},
      {R"({"audience": 7})", "malformed answer: no \"audience\" text"},
      {R"({"audience": ""})", "malformed answer: no \"audience\" text"},
      {R"({"Audience": "pypi"})", "malformed answer: no \"audience\" text"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(parseAudience(c.body)), c.failure) << c.body;
  EXPECT_EQ(failureOf(parseMintedToken(R"({"success": true})")), "malformed answer: no \"token\" text");
}

TEST(MintRefusals, ReadEachCodeAndDescription) {
  std::vector<MintRefusal> refusals = parseMintRefusals(R"({"message": "Token request failed", "errors": [
      {"code": "invalid-publisher", "description": "valid token, but no corresponding publisher"},
      {"code": "not-enabled"},
      {"code": 5, "description": "odd"},
      "stray"]})");
  ASSERT_EQ(refusals.size(), 3U);
  EXPECT_EQ(refusals[0].code, "invalid-publisher");
  EXPECT_EQ(refusals[0].description, "valid token, but no corresponding publisher");
  EXPECT_EQ(refusals[1].code, "not-enabled");
  EXPECT_EQ(refusals[1].description, "");
  EXPECT_EQ(refusals[2].code, "5");
  for (std::string_view body : {"", "Bad Gateway", R"({"errors": "none"})", R"([1])"}) {
    EXPECT_TRUE(parseMintRefusals(body).empty()) << body;
  }
}

TEST(MintRequestBody, CarriesTheTokenAsJson) {
  EXPECT_EQ(mintRequestBody("a.b.c"), R"({"token":"a.b.c"})");
  EXPECT_EQ(mintRequestBody("q\"\\"), R"({"token":"q\"\\"})");
}

}  // namespace
