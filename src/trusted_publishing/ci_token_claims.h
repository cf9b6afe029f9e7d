#pragma once

#include <string>
#include <string_view>

#include "trusted_publishing/token_source.h"

// The claims of a CI token that decide which trusted publisher the index
// matches, for a refusal's error line. Read from the JWT's payload (its
// second part, base64url-encoded JSON); the signature is neither checked
// nor shown.
//   GitHub: "repository=o/r, workflow_ref=o/r/.github/workflows/w.yml@refs/tags/v1,
//            ref=refs/tags/v1, environment=release"
//   GitLab: project_path, ci_config_ref_uri, ref and environment likewise.
// A claim the token lacks shows as "(none)"; a token whose payload cannot be
// read gives "unreadable".
std::string describePublisherClaims(std::string_view jwt, TokenSource source);
