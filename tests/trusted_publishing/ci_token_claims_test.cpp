#include "trusted_publishing/ci_token_claims.h"

#include <gtest/gtest.h>

namespace {

// header.payload.signature with the payload's JSON base64url-encoded.
std::string tokenWithPayload(std::string_view encodedPayload) {
  return "eyJhbGciOiJSUzI1NiJ9." + std::string(encodedPayload) + ".c2lnbmF0dXJl";
}

TEST(PublisherClaims, AreTheOnesEachCiMatchesOn) {
  // {"repository":"o/r","workflow_ref":"o/r/.github/workflows/r.yml@refs/tags/v1","ref":"refs/tags/v1",
  //  "environment":"release","sub":"repo:o/r"}
  std::string github = tokenWithPayload(
      "eyJyZXBvc2l0b3J5Ijoiby9yIiwid29ya2Zsb3dfcmVmIjoiby9yLy5naXRodWIvd29ya2Zsb3dzL3IueW1sQHJlZnMvdGFncy92MSIsInJl"
      "ZiI6InJlZnMvdGFncy92MSIsImVudmlyb25tZW50IjoicmVsZWFzZSIsInN1YiI6InJlcG86by9yIn0");
  EXPECT_EQ(describePublisherClaims(github, TokenSource::kGitHubActions),
            "repository=o/r, workflow_ref=o/r/.github/workflows/r.yml@refs/tags/v1, ref=refs/tags/v1, "
            "environment=release");
  // {"project_path":"g/p","ci_config_ref_uri":"gitlab.com/g/p//.gitlab-ci.yml@refs/heads/main","ref":"main"}
  std::string gitlab = tokenWithPayload(
      "eyJwcm9qZWN0X3BhdGgiOiJnL3AiLCJjaV9jb25maWdfcmVmX3VyaSI6ImdpdGxhYi5jb20vZy9wLy8uZ2l0bGFiLWNpLnltbEByZWZzL2hl"
      "YWRzL21haW4iLCJyZWYiOiJtYWluIn0");
  EXPECT_EQ(describePublisherClaims(gitlab, TokenSource::kGitLabCi),
            "project_path=g/p, ci_config_ref_uri=gitlab.com/g/p//.gitlab-ci.yml@refs/heads/main, ref=main, "
            "environment=(none)");
}

TEST(PublisherClaims, OfATokenThatCannotBeReadSaySo) {
  // {"repository":7} and {"ref":null}: shown as JSON, and as missing.
  EXPECT_EQ(describePublisherClaims(tokenWithPayload("eyJyZXBvc2l0b3J5Ijo3fQ"), TokenSource::kGitHubActions),
            "repository=7, workflow_ref=(none), ref=(none), environment=(none)");
  EXPECT_EQ(describePublisherClaims(tokenWithPayload("eyJyZWYiOm51bGx9"), TokenSource::kGitHubActions),
            "repository=(none), workflow_ref=(none), ref=(none), environment=(none)");
  for (std::string_view bad : {"", "no-dots", "one.dot", "a.!!!.c", "a.bm90IGpzb24.c", "a.WzFd.c"}) {
    EXPECT_EQ(describePublisherClaims(bad, TokenSource::kGitLabCi), "unreadable") << bad;
  }
}

}  // namespace
