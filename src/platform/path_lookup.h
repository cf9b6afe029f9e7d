#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "util/error.h"

// Looks `name` (which holds no slash) up in the directories of `pathValue`,
// a colon-separated list as in $PATH; std::nullopt stands for an unset PATH.
// An empty entry stands for the working directory; an unset or empty PATH
// gives no directory at all. The first entry of that name which, with links
// followed, is not a directory and has an execute bit set wins.
//
// Fails with `exec: "NAME": executable file not found in $PATH`.
tl::expected<std::string, Error> findProgram(std::string_view name,
                                             const std::optional<std::string>& pathValue);
