#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

// Writes `pieces` to `fd` as one write request (writev), continuing after a
// short write and retrying on EINTR. Returns false (with errno set) when the
// descriptor fails, e.g. a closed pipe; the rest is then dropped.
bool writeAll(int fd, const std::vector<std::string_view>& pieces);
bool writeAll(int fd, std::string_view bytes);

// Makes sure descriptors 0, 1 and 2 are open (on the null device if need
// be), so that no file or pipe the program opens later takes their place.
void ensureStandardDescriptors();
