#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frontend/stream.h"

// Reads one environment variable, telling an absent variable (nullopt) from
// an empty one. The front end reads the environment only through this, so
// tests can hand it a table.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// What the front end talks to: the streams its screens and messages go to,
// and the environment its settings fall back on. The program connects them
// to its descriptors and its own environment; tests, to strings and tables.
struct Console {
  Stream* out = nullptr;
  Stream* err = nullptr;
  EnvironmentLookup environment;
};
