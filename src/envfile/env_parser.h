#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tl/expected.hpp>

// The variables a `.env` file defines: key to value, one entry per key (a
// later line replaces the value of an earlier one). Keys and values are byte
// strings; no encoding is assumed.
// Lookups take a string_view, so expanding a reference copies no name.
struct EnvKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using EnvEntries = std::unordered_map<std::string, std::string, EnvKeyHash, std::equal_to<>>;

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
