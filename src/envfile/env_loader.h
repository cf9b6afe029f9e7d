#pragma once

#include <string>

#include <tl/expected.hpp>

#include "envfile/env_entries.h"
#include "util/error.h"

// Loads the file at `path` into the process environment, all or nothing:
// opens it read-only, reads it whole, closes it, parses it, and only then
// sets each variable it defines that the environment does not hold yet
// (a variable with the empty value counts as held). On any failure the
// environment is left untouched. No file at `path` is no failure: there
// is nothing to load. A file larger than 64 MiB is not read beyond that
// and fails with "PATH: larger than 64 MiB". The error reads "PATH: reason" for a file that could
// not be opened or read and "PATH:LINE: reason" for one that could not be
// parsed.
//
// This is the one place that handles running out of memory for the `.env`
// file: a file whose contents or entries do not fit is not loaded, with
// the error "PATH: cannot allocate memory".
tl::expected<void, Error> loadEnvFile(const std::string& path);

// Sets each entry whose key is not among the variables the environment holds
// now. Entries the environment cannot hold (an empty name, a name with `=`,
// a NUL byte in the name or the value) are skipped; the others are still set.
// Allocation failure before anything is set throws std::bad_alloc, which
// loadEnvFile turns into its error.
void applyEnvEntries(const EnvEntries& entries);

// What start-up does first: loads `.env` from the working directory. A
// missing file writes nothing, also when no descriptor is left to open it; a file that cannot
// be read or parsed is ignored as a whole, with one warning line on standard
// error ("wendrake: .env:3: Can't separate key from value"). Never affects
// the exit status.
void loadStartupEnvFile();
