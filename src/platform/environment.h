#pragma once

#include <optional>
#include <span>
#include <string>

// The process environment. Every read of it goes through these two, so the
// program has one place that knows about `environ`.

// One variable, telling an absent variable (nullopt) from an empty one.
std::optional<std::string> environmentVariable(const std::string& name);

// Every entry, "NAME=value" as the process holds it, in order.
std::span<char* const> environmentEntries();
