#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decodes base64url (RFC 4648, section 5), the encoding of a JWT's parts:
// '-' and '_' in place of '+' and '/', padding optional. Nullopt for any
// other character, misplaced padding, or a length no encoding gives.
std::optional<std::string> decodeBase64Url(std::string_view text);
