#include "trusted_publishing/token_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An environment as the process holds it, "NAME=value" entries.
class Entries {
 public:
  Entries(std::initializer_list<std::string> entries) : texts_(entries) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
  }
  std::span<char* const> span() const { return pointers_; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

TEST(AsksForTrustedPublishing, OnlyTheTokenUserWithNoPasswordAnywhere) {
  struct Case {
    const char* username;
    const char* password;
    const char* repository;
    bool asks;
  };
  const Case cases[] = {
      {"__token__", "", "https://upload.pypi.org/legacy/", true},
      {"__token__", "", "https://__token__@upload.pypi.org/legacy/", true},
      {"__token__", "", "https://__token__:@upload.pypi.org/legacy/", true},
      {"__token__", "pypi-stored", "https://upload.pypi.org/legacy/", false},
      {"__token__", "", "https://__token__:pypi-stored@upload.pypi.org/legacy/", false},
      {"alice", "", "https://upload.pypi.org/legacy/", false},
      {"__TOKEN__", "", "https://upload.pypi.org/legacy/", false},
      {"", "", "https://upload.pypi.org/legacy/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asksForTrustedPublishing(c.username, c.password, c.repository), c.asks)
        << c.username << " / " << c.password << " / " << c.repository;
  }
}

TEST(OfferedTokenSource, NeedsGitHubsTwoVariablesOrGitLabWithAnIdToken) {
  struct Case {
    Entries environment;
    std::optional<TokenSource> source;
  };
  const Case cases[] = {
      {{"ACTIONS_ID_TOKEN_REQUEST_URL=https://t/idtoken?api-version=2.0", "ACTIONS_ID_TOKEN_REQUEST_TOKEN=rt"},
       TokenSource::kGitHubActions},
      {{"ACTIONS_ID_TOKEN_REQUEST_URL=https://t/idtoken"}, std::nullopt},
      {{"ACTIONS_ID_TOKEN_REQUEST_TOKEN=rt"}, std::nullopt},
      {{"ACTIONS_ID_TOKEN_REQUEST_URL=", "ACTIONS_ID_TOKEN_REQUEST_TOKEN=rt"}, std::nullopt},
      {{"GITLAB_CI=true", "PYPI_ID_TOKEN=jwt"}, TokenSource::kGitLabCi},
      {{"GITLAB_CI=true", "TESTPYPI_ID_TOKEN=jwt"}, TokenSource::kGitLabCi},
      {{"GITLAB_CI=true"}, std::nullopt},
      {{"GITLAB_CI=true", "PYPI_ID_TOKEN="}, std::nullopt},
      {{"GITLAB_CI=true", "_ID_TOKEN=jwt"}, std::nullopt},
      {{"GITLAB_CI=true", "PYPI_ID_TOKENS=jwt"}, std::nullopt},
      {{"GITLAB_CI=", "PYPI_ID_TOKEN=jwt"}, std::nullopt},
      {{"PYPI_ID_TOKEN=jwt"}, std::nullopt},
      {{}, std::nullopt},
      // Both: the GitHub variables decide.
      {{"GITLAB_CI=true", "PYPI_ID_TOKEN=jwt", "ACTIONS_ID_TOKEN_REQUEST_URL=u", "ACTIONS_ID_TOKEN_REQUEST_TOKEN=rt"},
       TokenSource::kGitHubActions},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offeredTokenSource(c.environment.span()), c.source) << testing::PrintToString(c.environment.span());
  }
}

TEST(TokenSourceSecrets, AreTheRequestTokenOrEveryGitLabIdToken) {
  Entries environment{"ACTIONS_ID_TOKEN_REQUEST_URL=https://t/", "ACTIONS_ID_TOKEN_REQUEST_TOKEN=request-token",
                      "PYPI_ID_TOKEN=jwt-one", "TESTPYPI_ID_TOKEN=jwt=two", "EMPTY_ID_TOKEN=", "GITLAB_CI=true"};
  EXPECT_EQ(tokenSourceSecrets(TokenSource::kGitHubActions, environment.span()),
            std::vector<std::string>{"request-token"});
  EXPECT_EQ(tokenSourceSecrets(TokenSource::kGitLabCi, environment.span()),
            (std::vector<std::string>{"jwt-one", "jwt=two"}));
}

TEST(GitLabTokenVariable, IsTheAudienceInUpperCase) {
  EXPECT_EQ(gitLabTokenVariable("pypi"), "PYPI_ID_TOKEN");
  EXPECT_EQ(gitLabTokenVariable("testpypi"), "TESTPYPI_ID_TOKEN");
  EXPECT_EQ(gitLabTokenVariable("My-Index"), "MY-INDEX_ID_TOKEN");
}

TEST(TokenSourceName, GoesBothWays) {
  for (TokenSource source : {TokenSource::kGitHubActions, TokenSource::kGitLabCi}) {
    EXPECT_EQ(tokenSourceNamed(tokenSourceName(source)), source);
  }
  EXPECT_EQ(tokenSourceNamed("drone"), std::nullopt);
}

}  // namespace
