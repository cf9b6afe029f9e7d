#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Trusted publishing: instead of a stored password, the CI system vouches
// for the job with a short-lived signed token (a JWT), and the index trades
// it for an upload token. This part decides whether that happens at all.

// The CI system that offers the job a token.
enum class TokenSource { kGitHubActions, kGitLabCi };

// The name the exchange program is given on its command line, and back.
std::string_view tokenSourceName(TokenSource source);
std::optional<TokenSource> tokenSourceNamed(std::string_view name);

// Whether the upload asks for a token instead of bringing its password: the
// user is "__token__", the password is empty and so is any password in the
// repository URL's user part. A given password always wins.
bool asksForTrustedPublishing(std::string_view username, std::string_view password,
                              std::string_view repository);

// The token source the environment ("NAME=value" entries) offers: GitHub
// Actions with both ACTIONS_ID_TOKEN_REQUEST_URL and
// ACTIONS_ID_TOKEN_REQUEST_TOKEN set, else GitLab CI/CD with GITLAB_CI and at
// least one variable whose name ends in "_ID_TOKEN" set; none otherwise.
// Empty values count as unset.
std::optional<TokenSource> offeredTokenSource(std::span<char* const> environment);

// The secrets the source puts in the environment: GitHub's request token, or
// the value of every GitLab "*_ID_TOKEN" variable (which of them the index
// wants is known only once it has named its audience).
std::vector<std::string> tokenSourceSecrets(TokenSource source, std::span<char* const> environment);

// The GitLab variable that holds the CI token for `audience`: the audience in
// upper case followed by "_ID_TOKEN" ("pypi" gives PYPI_ID_TOKEN).
std::string gitLabTokenVariable(std::string_view audience);
