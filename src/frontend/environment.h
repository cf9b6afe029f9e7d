#pragma once

#include <functional>
#include <optional>
#include <string>

// Reads one environment variable, telling an absent variable (nullopt) from
// an empty one. The front end reads the environment only through this, so
// tests can hand it a table.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

std::optional<std::string> processEnvironment(const std::string& name);
