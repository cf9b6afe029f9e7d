// wendrake-token-exchange: trades the CI system's token for an upload token
// at the index (trusted publishing). wendrake starts it only when a publish
// asks for it, so that a run without it never loads libcurl.
//
//   wendrake-token-exchange github|gitlab REPOSITORY_URL
//
// The CI's secrets come from the environment, never from the command line.
// Standard output carries records, each "NAME VALUE\n":
//   ci-token JWT      as soon as the CI token is known (for masking)
//   token TOKEN       the minted upload token; exit status 0
//   error TEXT        why the exchange failed, to the end; exit status 1
// Usage errors exit with status 2.

#include <cstdio>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "platform/environment.h"
#include "trusted_publishing/curl_transport.h"
#include "trusted_publishing/exchange.h"

namespace {

void writeRecord(std::string_view name, std::string_view value) {
  std::fwrite(name.data(), 1, name.size(), stdout);
  std::fputc(' ', stdout);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<TokenSource> source = argc == 3 ? tokenSourceNamed(argv[1]) : std::nullopt;
  if (!source) {
    writeRecord("error", "usage: wendrake-token-exchange github|gitlab REPOSITORY_URL");
    return 2;
  }
  std::string repository = argv[2];
  auto origin = urlOrigin(repository);
  if (!origin) {
    writeRecord("error", "trusted publishing: repository URL " + repository + ": " + origin.error().message());
    return 1;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    writeRecord("error", "trusted publishing: libcurl could not be initialised");
    return 1;
  }
  ExchangeRequest request{
      .source = *source,
      .indexOrigin = *origin,
      .variable = environmentVariable,
      .send = curlSender(caBundleFromEnvironment(environmentVariable)),
      .ciTokenKnown = [](const std::string& jwt) { writeRecord("ci-token", jwt); },
  };
  Result<std::string> token = mintUploadToken(request);
  curl_global_cleanup();
  if (!token) {
    writeRecord("error", token.error().message());
    return 1;
  }
  writeRecord("token", *token);
  return 0;
}
