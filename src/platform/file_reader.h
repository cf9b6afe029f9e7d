#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "util/error.h"

// Reads the whole regular file at `path`, of at most `limit` bytes (a whole
// number of MiB). Returns its contents, nullopt when nothing is there to
// open (no such file, or no such directory on the way), or an error whose
// text is the reason alone ("permission denied", "is a directory", "not a
// regular file", "larger than 64 MiB"), for the caller to put the path
// before. Never more than `limit` and one byte is read, however large the
// file is or grows while it is read.
//
// The file is opened without blocking and only a regular file is read, so a
// FIFO or a device in its place cannot stall or flood the caller. Memory
// for the contents comes from std::string: running out of it throws
// std::bad_alloc, which the caller handles where it handles allocation
// failure for the rest of its work.
tl::expected<std::optional<std::string>, Error> readRegularFile(const std::string& path, std::size_t limit);
