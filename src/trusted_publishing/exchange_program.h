#pragma once

#include <string>
#include <vector>

#include "trusted_publishing/token_source.h"
#include "util/error.h"

// wendrake's side of trusted publishing: runs the exchange program
// (wendrake-token-exchange, which alone links libcurl) and reads its answer.

// Where the exchange program is: beside the running wendrake, as installed
// (bin/../libexec/wendrake/) and as built (the build tree mirrors that
// layout), else at the configured install path. Never looked up on PATH or
// named by a variable: nothing in a step's input chooses what runs.
std::string exchangeProgramPath();

// Trades `source`'s CI token for an upload token for `repository`, a URL
// without a password. Appends to `secrets` the CI token as soon as the
// program has reported it and the minted token, so that both are masked
// whatever follows. Fails with the program's error text
// ("trusted publishing: METHOD URL: ..."), or, when it gave none,
// "trusted publishing: PATH: " and how it ended.
Result<std::string> exchangeToken(TokenSource source, const std::string& repository,
                                  std::vector<std::string>& secrets);
