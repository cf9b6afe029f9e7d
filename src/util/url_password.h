#pragma once

#include <string_view>

// The password in a URL's user part, "scheme://user:PASSWORD@host/...":
// the text between the first ':' after "//" and the last '@' before the
// '/' that ends the host (or the URL's end). Empty when the URL carries
// none. A view into `url`.
std::string_view urlPassword(std::string_view url);
