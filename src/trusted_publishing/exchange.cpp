#include "trusted_publishing/exchange.h"

#include "trusted_publishing/ci_token_claims.h"
#include "trusted_publishing/index_answers.h"

namespace {

constexpr long kHttpOk = 200;
constexpr long kHttpNotFound = 404;

// The one shape of every failure of the exchange.
Error failure(const HttpRequest& request, const std::string& what) {
  return Error("trusted publishing: " + request.method + " " + request.url + ": " + what);
}

std::string statusText(long status) { return "HTTP " + std::to_string(status); }

// Sends `request` and hands back the body of a 200 answer; any other answer
// fails with its status followed by what `explain` makes of it.
Result<std::string> fetch(const ExchangeRequest& exchange, const HttpRequest& request,
                          const std::function<std::string(const HttpResponse&)>& explain) {
  auto response = exchange.send(request);
  if (!response) return tl::unexpected(failure(request, response.error()));
  if (response->status != kHttpOk) {
    return tl::unexpected(failure(request, statusText(response->status) + explain(*response)));
  }
  return std::move(response->body);
}

std::string noDetail(const HttpResponse&) { return {}; }

// Reads a 200 answer with `parse`; a body it cannot read fails as malformed.
Result<std::string> parsed(const HttpRequest& request, const Result<std::string>& body,
                           Result<std::string> (*parse)(std::string_view)) {
  if (!body) return tl::unexpected(body.error());
  auto value = parse(*body);
  if (!value) return tl::unexpected(failure(request, statusText(kHttpOk) + ": " + value.error().message()));
  return value;
}

Result<std::string> gitHubToken(const ExchangeRequest& exchange, const std::string& audience) {
  std::string requestUrl = exchange.variable("ACTIONS_ID_TOKEN_REQUEST_URL").value_or("");
  std::string requestToken = exchange.variable("ACTIONS_ID_TOKEN_REQUEST_TOKEN").value_or("");
  HttpRequest request{.method = "GET",
                      .url = gitHubTokenUrl(requestUrl, audience),
                      .headers = {"Authorization: bearer " + requestToken, "Accept: application/json"},
                      .body = {}};
  return parsed(request, fetch(exchange, request, noDetail), parseGitHubToken);
}

Result<std::string> gitLabToken(const ExchangeRequest& exchange, const HttpRequest& audienceRequest,
                                const std::string& audience) {
  std::string name = gitLabTokenVariable(audience);
  std::optional<std::string> token = exchange.variable(name);
  if (token && !token->empty()) return *token;
  return tl::unexpected(failure(audienceRequest, statusText(kHttpOk) + ": the index's audience is \"" + audience +
                                                     "\", but the job declares no " + name + " (id_tokens: " + name +
                                                     ": aud: " + audience + ")"));
}

// ": CODE: DESCRIPTION; CODE: DESCRIPTION (token claims: ...)", without the
// list where the index gave none.
std::string refusalDetail(const HttpResponse& response, const std::string& ciToken, TokenSource source) {
  std::string detail;
  for (const MintRefusal& refusal : parseMintRefusals(response.body)) {
    detail += detail.empty() ? ": " : "; ";
    detail += refusal.code + ": " + refusal.description;
  }
  return detail + " (token claims: " + describePublisherClaims(ciToken, source) + ")";
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string gitHubTokenUrl(const std::string& requestUrl, const std::string& audience) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = requestUrl + (requestUrl.find('?') == std::string::npos ? "?" : "&") + "audience=";
  for (char c : audience) {
    if (isUnreserved(c)) {
      url += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xf];
    }
  }
  return url;
}

Result<std::string> mintUploadToken(const ExchangeRequest& exchange) {
  HttpRequest audienceRequest{
      .method = "GET", .url = exchange.indexOrigin + "/_/oidc/audience", .headers = {"Accept: application/json"},
      .body = {}};
  auto audience = parsed(audienceRequest, fetch(exchange, audienceRequest,
                                                [](const HttpResponse& response) {
                                                  return response.status == kHttpNotFound
                                                             ? std::string(": the index offers no trusted publishing")
                                                             : std::string();
                                                }),
                         parseAudience);
  if (!audience) return audience;

  auto ciToken = exchange.source == TokenSource::kGitHubActions ? gitHubToken(exchange, *audience)
                                                                : gitLabToken(exchange, audienceRequest, *audience);
  if (!ciToken) return ciToken;
  if (exchange.ciTokenKnown) exchange.ciTokenKnown(*ciToken);

  HttpRequest mintRequest{.method = "POST",
                          .url = exchange.indexOrigin + "/_/oidc/mint-token",
                          .headers = {"Content-Type: application/json", "Accept: application/json"},
                          .body = mintRequestBody(*ciToken)};
  return parsed(mintRequest,
                fetch(exchange, mintRequest,
                      [&](const HttpResponse& response) { return refusalDetail(response, *ciToken, exchange.source); }),
                parseMintedToken);
}
