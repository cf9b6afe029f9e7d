#pragma once

#include <optional>
#include <string>

// The directory of the running program's file, symbolic links resolved
// (/proc/self/exe); nullopt where /proc is not mounted.
std::optional<std::string> ownExecutableDirectory();
