/*
 * Changes environment variables and keeps their earlier values in saved_, from which restore()
 * sets or unsets each one again.
 */
#include "support/scoped_environment.h"

#include <stdlib.h>

#include "platform/environment.h"

namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const Values& values, const std::vector<std::string>& watched) {
  for (const std::string& name : watched) saved_.emplace(name, environmentVariable(name));
  for (const auto& [name, value] : values) {
    // emplace keeps an existing entry, and the value is read before assign changes it.
    saved_.emplace(name, environmentVariable(name));
    assign(name, value);
  }
}

void ScopedEnvironment::restore() {
  for (const auto& [name, value] : saved_) assign(name, value);
  saved_.clear();
}
