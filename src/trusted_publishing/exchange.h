#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "trusted_publishing/token_source.h"
#include "util/error.h"

// The exchange itself, over whatever carries HTTP (libcurl in the exchange
// program, a stand-in in the tests):
//   1. GET ORIGIN/_/oidc/audience            -> {"audience": AUD}
//   2. the CI token for AUD: GitHub's GET "$ACTIONS_ID_TOKEN_REQUEST_URL&audience=AUD"
//      with "Authorization: bearer $ACTIONS_ID_TOKEN_REQUEST_TOKEN" -> {"value": JWT},
//      or GitLab's variable <AUD>_ID_TOKEN
//   3. POST ORIGIN/_/oidc/mint-token {"token": JWT} -> {"token": UPLOAD_TOKEN}

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Sends one request; fails with the transport's description of what went
// wrong ("Connection refused", "Operation timed out after 30000 milliseconds
// with 0 bytes received").
using HttpSend = std::function<tl::expected<HttpResponse, std::string>(const HttpRequest&)>;

// Reads one variable of the environment; nullopt when unset.
using VariableLookup = std::function<std::optional<std::string>(const std::string&)>;

struct ExchangeRequest {
  TokenSource source;
  // scheme://host[:port] of the repository URL.
  std::string indexOrigin;
  VariableLookup variable;
  HttpSend send;
  // Told the CI token as soon as it is known, so that it can be masked.
  std::function<void(const std::string&)> ciTokenKnown;
};

// Mints an upload token. Every failure is one text of the form
//   "trusted publishing: METHOD URL: HTTP STATUS[: DETAIL]" or
//   "trusted publishing: METHOD URL: TRANSPORT ERROR",
// a refused mint's DETAIL being each code and description the index gave
// and the CI token's publisher claims.
Result<std::string> mintUploadToken(const ExchangeRequest& request);

// GitHub's token URL for `audience`: the request URL with the audience as
// one more query parameter, percent-encoded.
std::string gitHubTokenUrl(const std::string& requestUrl, const std::string& audience);
