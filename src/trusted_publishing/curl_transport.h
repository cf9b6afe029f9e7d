#pragma once

#include <optional>
#include <string>

#include "trusted_publishing/exchange.h"
#include "util/error.h"

// Each request's bound, from the first byte sent to the last one received;
// no setting changes it.
inline constexpr long kRequestBoundMilliseconds = 30000;

// Sends requests with libcurl. Servers are checked against the system's CA
// store, or against `caBundle` (a file, or a directory of hashed
// certificates) when given; proxies come from the variables libcurl reads
// itself (https_proxy, HTTPS_PROXY, http_proxy, ALL_PROXY, NO_PROXY and
// their lower-case forms). Only http and https, and no redirect is followed.
// curl_global_init must have been called.
HttpSend curlSender(std::optional<std::string> caBundle);

// The CA bundle the step names, as twine's HTTP library takes it:
// REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE, else SSL_CERT_FILE (OpenSSL's
// own variable, which libcurl would not read); nullopt when none is set.
std::optional<std::string> caBundleFromEnvironment(const VariableLookup& variable);

// scheme://host[:port] of `url`, the port only when it is not the scheme's
// default, as curl's URL parser reads it.
Result<std::string> urlOrigin(const std::string& url);
