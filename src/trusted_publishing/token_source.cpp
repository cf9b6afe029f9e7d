#include "trusted_publishing/token_source.h"

#include "util/url_password.h"

namespace {

constexpr std::string_view kTokenUser = "__token__";
constexpr std::string_view kGitHubRequestUrl = "ACTIONS_ID_TOKEN_REQUEST_URL";
constexpr std::string_view kGitHubRequestToken = "ACTIONS_ID_TOKEN_REQUEST_TOKEN";
constexpr std::string_view kGitLabMarker = "GITLAB_CI";
constexpr std::string_view kGitLabTokenSuffix = "_ID_TOKEN";

struct Entry {
  std::string_view name;
  std::string_view value;
};

Entry split(const char* entry) {
  std::string_view text(entry);
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {text, {}};
  return {text.substr(0, equals), text.substr(equals + 1)};
}

bool isGitLabToken(const Entry& entry) {
  return entry.name.size() > kGitLabTokenSuffix.size() && entry.name.ends_with(kGitLabTokenSuffix) &&
         !entry.value.empty();
}

bool isSet(std::span<char* const> environment, std::string_view name) {
  for (const char* raw : environment) {
    Entry entry = split(raw);
    if (entry.name == name) return !entry.value.empty();
  }
  return false;
}

}  // namespace

std::string_view tokenSourceName(TokenSource source) {
  return source == TokenSource::kGitHubActions ? "github" : "gitlab";
}

std::optional<TokenSource> tokenSourceNamed(std::string_view name) {
  for (TokenSource source : {TokenSource::kGitHubActions, TokenSource::kGitLabCi}) {
    if (tokenSourceName(source) == name) return source;
  }
  return std::nullopt;
}

bool asksForTrustedPublishing(std::string_view username, std::string_view password, std::string_view repository) {
  return username == kTokenUser && password.empty() && urlPassword(repository).empty();
}

std::optional<TokenSource> offeredTokenSource(std::span<char* const> environment) {
  if (isSet(environment, kGitHubRequestUrl) && isSet(environment, kGitHubRequestToken)) {
    return TokenSource::kGitHubActions;
  }
  if (!isSet(environment, kGitLabMarker)) return std::nullopt;
  for (const char* raw : environment) {
    if (isGitLabToken(split(raw))) return TokenSource::kGitLabCi;
  }
  return std::nullopt;
}

std::vector<std::string> tokenSourceSecrets(TokenSource source, std::span<char* const> environment) {
  std::vector<std::string> secrets;
  for (const char* raw : environment) {
    Entry entry = split(raw);
    bool secret = source == TokenSource::kGitHubActions ? entry.name == kGitHubRequestToken : isGitLabToken(entry);
    if (secret && !entry.value.empty()) secrets.emplace_back(entry.value);
  }
  return secrets;
}

std::string gitLabTokenVariable(std::string_view audience) {
  std::string name;
  for (char c : audience) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  name += kGitLabTokenSuffix;
  return name;
}
