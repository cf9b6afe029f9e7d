/*
 * Copies a single variable out, but hands out the entry list as a view of the process's own array.
 */
#include "platform/environment.h"

#include <cstdlib>

extern char** environ;

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::span<char* const> environmentEntries() {
  // environ is null after clearenv(), and the count below would dereference it.
  if (environ == nullptr) return {};
  std::size_t count = 0;
  while (environ[count] != nullptr) ++count;
  return {environ, count};
}
