#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "envfile/env_entries.h"

// Why the contents of a `.env` file were not understood, and where.
struct EnvParseError {
  std::size_t line;    // 1-based
  std::string reason;  // e.g. "Can't separate key from value"
};

// The longest line a `.env` file may hold, not counting its line feed (a
// carriage return before the line feed does count).
inline constexpr std::size_t kMaxEnvLineBytes = 65535;

// Parses the whole contents of a `.env` file. Pure: the result depends on
// `contents` alone. Variable references in values see the keys of earlier
// lines of the same contents only, never the process environment. The first
// line that is too long or cannot be parsed ends the parse; no partial
// table is returned.
//
// Costs time linear in the size of `contents` plus the size of the values
// it produces.
tl::expected<EnvEntries, EnvParseError> parseEnvText(std::string_view contents);
