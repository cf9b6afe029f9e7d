#include "trusted_publishing/exchange.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr const char* kOrigin = "https://index.example:8443";
constexpr const char* kAudienceUrl = "https://index.example:8443/_/oidc/audience";
constexpr const char* kMintUrl = "https://index.example:8443/_/oidc/mint-token";
constexpr const char* kGitHubUrl = "https://ci.example/idtoken?api-version=2.0&audience=pypi";
// {"repository":"o/r","ref":"refs/heads/main"}
constexpr const char* kJwt = "eyJhbGciOiJSUzI1NiJ9.eyJyZXBvc2l0b3J5Ijoiby9yIiwicmVmIjoicmVmcy9oZWFkcy9tYWluIn0.c2ln";

using Answer = tl::expected<HttpResponse, std::string>;

// Answers each URL as told (404 for any other) and keeps every request.
class FakeIndex {
 public:
  std::map<std::string, Answer> answers{
      {kAudienceUrl, HttpResponse{200, R"({"audience": "pypi"})"}},
      {kGitHubUrl, HttpResponse{200, std::string(R"({"count": 1, "value": ")") + kJwt + "\"}"}},
      {kMintUrl, HttpResponse{200, R"({"success": true, "token": "pypi-minted", "expires": 1})"}},
  };
  std::map<std::string, std::string> variables{
      {"ACTIONS_ID_TOKEN_REQUEST_URL", "https://ci.example/idtoken?api-version=2.0"},
      {"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "request-token"},
      {"PYPI_ID_TOKEN", kJwt},
  };
  std::vector<HttpRequest> requests;
  std::vector<std::string> reportedTokens;

  Result<std::string> mint(TokenSource source) {
    ExchangeRequest request{
        .source = source,
        .indexOrigin = kOrigin,
        .variable = [this](const std::string& name) -> std::optional<std::string> {
          auto found = variables.find(name);
          if (found == variables.end()) return std::nullopt;
          return found->second;
        },
        .send = [this](const HttpRequest& sent) -> Answer {
          requests.push_back(sent);
          auto found = answers.find(sent.url);
          return found == answers.end() ? Answer(HttpResponse{404, "Not Found"}) : found->second;
        },
        .ciTokenKnown = [this](const std::string& token) { reportedTokens.push_back(token); },
    };
    return mintUploadToken(request);
  }

  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const HttpRequest& request : requests) lines.push_back(request.method + " " + request.url);
    return lines;
  }
};

std::string outcome(const Result<std::string>& result) {
  return result ? "token " + *result : result.error().message();
}

TEST(MintUploadToken, OnGitHubAsksTheTokenEndpointForTheIndexAudience) {
  FakeIndex index;
  EXPECT_EQ(outcome(index.mint(TokenSource::kGitHubActions)), "token pypi-minted");
  EXPECT_EQ(index.requestLines(), (std::vector<std::string>{std::string("GET ") + kAudienceUrl,
                                                            std::string("GET ") + kGitHubUrl,
                                                            std::string("POST ") + kMintUrl}));
  const std::vector<std::string>& tokenHeaders = index.requests[1].headers;
  EXPECT_NE(std::find(tokenHeaders.begin(), tokenHeaders.end(), "Authorization: bearer request-token"),
            tokenHeaders.end());
  EXPECT_EQ(index.requests[2].body, std::string(R"({"token":")") + kJwt + "\"}");
  const std::vector<std::string>& mintHeaders = index.requests[2].headers;
  EXPECT_NE(std::find(mintHeaders.begin(), mintHeaders.end(), "Content-Type: application/json"), mintHeaders.end());
  EXPECT_EQ(index.reportedTokens, std::vector<std::string>{kJwt});
}

TEST(MintUploadToken, OnGitLabTakesTheVariableOfTheAudience) {
  FakeIndex index;
  index.answers[kAudienceUrl] = HttpResponse{200, R"({"audience": "testpypi"})"};
  index.variables["TESTPYPI_ID_TOKEN"] = "test.jwt.x";
  EXPECT_EQ(outcome(index.mint(TokenSource::kGitLabCi)), "token pypi-minted");
  EXPECT_EQ(index.requestLines(),
            (std::vector<std::string>{std::string("GET ") + kAudienceUrl, std::string("POST ") + kMintUrl}));
  EXPECT_EQ(index.requests[1].body, R"({"token":"test.jwt.x"})");
}

TEST(MintUploadToken, FailsWithOneLineNamingTheRequestAndWhatWentWrong) {
  const std::string audienceGet = std::string(": trusted publishing: GET ") + kAudienceUrl;
  struct Case {
    const char* what;
    TokenSource source;
    std::string url;
    Answer answer;
    std::string failure;
  };
  const Case cases[] = {
      {"no trusted publishing", TokenSource::kGitLabCi, kAudienceUrl, HttpResponse{404, "Not Found"},
       std::string("trusted publishing: GET ") + kAudienceUrl + ": HTTP 404: the index offers no trusted publishing"},
      {"audience server error", TokenSource::kGitLabCi, kAudienceUrl, HttpResponse{503, "busy"},
       std::string("trusted publishing: GET ") + kAudienceUrl + ": HTTP 503"},
      {"audience malformed", TokenSource::kGitLabCi, kAudienceUrl, HttpResponse{200, "{}"},
       std::string("trusted publishing: GET ") + kAudienceUrl + ": HTTP 200: malformed answer: no \"audience\" text"},
      {"transport", TokenSource::kGitHubActions, kAudienceUrl, tl::unexpected(std::string("Connection refused")),
       std::string("trusted publishing: GET ") + kAudienceUrl + ": Connection refused"},
      {"token endpoint refuses", TokenSource::kGitHubActions, kGitHubUrl, HttpResponse{403, "{}"},
       std::string("trusted publishing: GET ") + kGitHubUrl + ": HTTP 403"},
      {"token endpoint malformed", TokenSource::kGitHubActions, kGitHubUrl, HttpResponse{200, "[]"},
       std::string("trusted publishing: GET ") + kGitHubUrl + ": HTTP 200: malformed answer: no \"value\" text"},
      {"mint refused", TokenSource::kGitHubActions, kMintUrl,
       HttpResponse{422, R"({"message": "Token request failed", "errors": [
           {"code": "invalid-publisher", "description": "valid token, but no corresponding publisher"},
           {"code": "invalid-reuse-token", "description": "invalid token: already used"}]})"},
       std::string("trusted publishing: POST ") + kMintUrl +
           ": HTTP 422: invalid-publisher: valid token, but no corresponding publisher; invalid-reuse-token: "
           "invalid token: already used (token claims: repository=o/r, workflow_ref=(none), ref=refs/heads/main, "
           "environment=(none))"},
      {"mint fails without a list", TokenSource::kGitLabCi, kMintUrl, HttpResponse{502, "Bad Gateway"},
       std::string("trusted publishing: POST ") + kMintUrl +
           ": HTTP 502 (token claims: project_path=(none), ci_config_ref_uri=(none), ref=refs/heads/main, "
           "environment=(none))"},
      {"mint malformed", TokenSource::kGitLabCi, kMintUrl, HttpResponse{200, R"({"success": true})"},
       std::string("trusted publishing: POST ") + kMintUrl + ": HTTP 200: malformed answer: no \"token\" text"},
      {"mint times out", TokenSource::kGitLabCi, kMintUrl,
       tl::unexpected(std::string("Operation timed out after 30000 milliseconds with 0 bytes received")),
       std::string("trusted publishing: POST ") + kMintUrl +
           ": Operation timed out after 30000 milliseconds with 0 bytes received"},
  };
  for (const Case& c : cases) {
    FakeIndex index;
    index.answers[c.url] = c.answer;
    EXPECT_EQ(outcome(index.mint(c.source)), c.failure) << c.what;
  }
}

TEST(MintUploadToken, OnGitLabWithoutTheAudiencesVariableNamesItAndMintsNothing) {
  FakeIndex index;
  index.answers[kAudienceUrl] = HttpResponse{200, R"({"audience": "testpypi"})"};
  EXPECT_EQ(outcome(index.mint(TokenSource::kGitLabCi)),
            std::string("trusted publishing: GET ") + kAudienceUrl +
                ": HTTP 200: the index's audience is \"testpypi\", but the job declares no TESTPYPI_ID_TOKEN "
                "(id_tokens: TESTPYPI_ID_TOKEN: aud: testpypi)");
  EXPECT_EQ(index.requests.size(), 1U);
  EXPECT_TRUE(index.reportedTokens.empty());
}

TEST(GitHubTokenUrl, AddsThePercentEncodedAudience) {
  EXPECT_EQ(gitHubTokenUrl("https://t/idtoken?api-version=2.0", "pypi"),
            "https://t/idtoken?api-version=2.0&audience=pypi");
  EXPECT_EQ(gitHubTokenUrl("https://t/idtoken", "a b&c/é"), "https://t/idtoken?audience=a%20b%26c%2F%C3%A9");
}

}  // namespace
