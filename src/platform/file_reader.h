#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "util/error.h"

// Reads the whole regular file at `path`. Returns its contents, nullopt when
// nothing is there to open (no such file, or no such directory on the way),
// or an error whose text is the reason alone ("permission denied", "is a
// directory", "not a regular file"), for the caller to put the path before.
//
// The file is opened without blocking and only a regular file is read, so a
// FIFO or a device in its place cannot stall or flood the caller. Memory
// for the contents comes from std::string: running out of it throws
// std::bad_alloc, which the caller handles where it handles allocation
// failure for the rest of its work.
tl::expected<std::optional<std::string>, Error> readRegularFile(const std::string& path);
