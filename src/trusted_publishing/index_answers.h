#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

// The JSON bodies of the exchange. A body that is not what the protocol
// says fails with why, e.g. "malformed answer: no \"audience\" text".

// GET /_/oidc/audience: {"audience": "pypi"}.
Result<std::string> parseAudience(std::string_view body);

// GitHub's token endpoint: {"value": "<JWT>"}.
Result<std::string> parseGitHubToken(std::string_view body);

// POST /_/oidc/mint-token, on success: {"success": true, "token": "pypi-…"}.
Result<std::string> parseMintedToken(std::string_view body);

// One reason of a refused mint: {"code": "invalid-publisher", "description": "…"}.
struct MintRefusal {
  std::string code;
  std::string description;
};

// A refused mint: {"message": "…", "errors": [{"code": …, "description": …}, …]}.
// Whatever of it can be read; empty when the body holds no such list.
std::vector<MintRefusal> parseMintRefusals(std::string_view body);

// The body for the mint: {"token": "<JWT>"}.
std::string mintRequestBody(std::string_view ciToken);
