#include "trusted_publishing/ci_token_claims.h"

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "trusted_publishing/base64url.h"

namespace {

using Json = nlohmann::json;

std::initializer_list<const char*> publisherClaims(TokenSource source) {
  static constexpr std::initializer_list<const char*> kGitHub = {"repository", "workflow_ref", "ref", "environment"};
  static constexpr std::initializer_list<const char*> kGitLab = {"project_path", "ci_config_ref_uri", "ref",
                                                                 "environment"};
  return source == TokenSource::kGitHubActions ? kGitHub : kGitLab;
}

}  // namespace

std::string describePublisherClaims(std::string_view jwt, TokenSource source) {
  std::size_t first = jwt.find('.');
  std::size_t second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
  if (second == std::string_view::npos) return "unreadable";
  std::optional<std::string> payload = decodeBase64Url(jwt.substr(first + 1, second - first - 1));
  if (!payload) return "unreadable";
  Json claims = Json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return "unreadable";
  std::string text;
  for (const char* name : publisherClaims(source)) {
    if (!text.empty()) text += ", ";
    text += name;
    text += '=';
    auto found = claims.find(name);
    if (found == claims.end() || found->is_null()) {
      text += "(none)";
    } else if (found->is_string()) {
      text += found->get<std::string>();
    } else {
      text += found->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  return text;
}
