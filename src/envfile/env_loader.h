#pragma once

#include <string>

#include <tl/expected.hpp>

#include "envfile/env_parser.h"
#include "util/error.h"

// Why a `.env` file was not loaded. `error` reads "PATH: reason" for a file
// that could not be opened or read and "PATH:LINE: reason" for one that
// could not be parsed.
struct EnvFileError {
  Error error;
  bool fileMissing = false;  // there was no file to open: nothing to report
};

// Loads the file at `path` into the process environment, all or nothing:
// opens it read-only, reads and parses it whole, closes it, and only then
// sets each variable it defines that the environment does not hold yet
// (a variable with the empty value counts as held). On any failure before
// that the environment is left untouched.
tl::expected<void, EnvFileError> loadEnvFile(const std::string& path);

// Sets each entry whose key is not among the variables the environment holds
// now. Entries the environment cannot hold (an empty name, a name with `=`,
// a NUL byte in the name or the value) are skipped; the others are still set.
void applyEnvEntries(const EnvEntries& entries);

// What start-up does first: loads `.env` from the working directory. A
// missing file costs one failed open and writes nothing; a file that cannot
// be read or parsed is ignored as a whole, with one warning line on standard
// error ("wendrake: .env:3: Can't separate key from value"). Never affects
// the exit status.
void loadStartupEnvFile();
