#pragma once

#include <cstddef>
#include <string_view>

#include <tl/expected.hpp>

#include "envfile/env_entries.h"
#include "envfile/env_line_reader.h"
#include "util/error.h"

// The longest "NAME=value" text, with its terminating NUL, that a child's
// environment can take: Linux refuses to start a program with any single
// environment string longer than this (MAX_ARG_STRLEN, 32 pages of 4 KiB;
// execve counts the NUL, and fails with "argument list too long").
inline constexpr std::size_t kMaxEnvEntryBytes = 131072;

// Why a value was not built: with its key, it would not fit kMaxEnvEntryBytes.
inline constexpr std::string_view kEnvValueTooLong = "value too long";

// Parses the whole contents of a `.env` file. Pure: the result depends on
// `contents` alone. Variable references in values see the keys of earlier
// lines of the same contents only, never the process environment. The first
// line that is too long or cannot be parsed ends the parse; no partial
// table is returned. The error reads "NAME:LINE: reason", `name` being how
// the contents are known to the reader of the message (the file's path).
//
// A value whose entry would be longer than kMaxEnvEntryBytes fails the
// parse as its expansion passes that length, before it is built, so the
// parse costs time and memory linear in the size of `contents`, with at
// most kMaxEnvEntryBytes per line however many references a line holds.
tl::expected<EnvEntries, Error> parseEnvText(std::string_view contents, std::string_view name);
