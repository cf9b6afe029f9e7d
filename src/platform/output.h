#pragma once

#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "util/error.h"

// Writes `pieces` to `fd` as one write request (writev), continuing after a
// short write and retrying on EINTR. A descriptor left non-blocking by
// whoever started the program (a CI agent's pipe, shared with it) is waited
// on until it takes more, so a slow reader never loses the end of an
// output; its flags are left as they are. Fails with "write: DESCRIPTION"
// when the descriptor fails, e.g. a closed pipe or a file at its size
// limit; the rest is then dropped.
tl::expected<void, Error> writeAll(int fd, const std::vector<std::string_view>& pieces);
tl::expected<void, Error> writeAll(int fd, std::string_view bytes);

// Makes sure descriptors 0, 1 and 2 are open (on the null device if need
// be), so that no file or pipe the program opens later takes their place.
void ensureStandardDescriptors();
