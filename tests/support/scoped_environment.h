#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Sets and clears variables of the process environment for one scope, and
// puts back as they were every variable it changed and every one it was
// told to watch (names the code under test may set).
class ScopedEnvironment {
 public:
  using Values = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

  explicit ScopedEnvironment(const Values& values, const std::vector<std::string>& watched = {});
  ~ScopedEnvironment() { restore(); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Puts the saved values back now; later calls do nothing.
  void restore();

 private:
  Values saved_;
};
