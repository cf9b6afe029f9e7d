#pragma once

// Shared by the tests of the help screens and the front end's answers: the
// golden texts, streams that fail on purpose, and a front end set up as the
// program sets up its own.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/front_end.h"
#include "frontend/settings.h"
#include "frontend/stream.h"
#include "support/golden.h"
#include "support/string_stream.h"

// Names an outcome in the messages of failed checks.
inline void PrintTo(Outcome outcome, std::ostream* out) {
  switch (outcome) {
    case Outcome::kDone: *out << "kDone"; return;
    case Outcome::kUsageError: *out << "kUsageError"; return;
    case Outcome::kBadEnvironmentValue: *out << "kBadEnvironmentValue"; return;
    case Outcome::kUnknownHelpTopic: *out << "kUnknownHelpTopic"; return;
    case Outcome::kActionFailed: *out << "kActionFailed"; return;
  }
  *out << "Outcome(" << static_cast<int>(outcome) << ")";
}

namespace screen_fixture {

using ::golden;

// Takes the first `acceptedWrites` writes whole, then refuses every write,
// as a closed pipe does.
class FailingStream : public Stream {
 public:
  explicit FailingStream(std::size_t acceptedWrites) : acceptedWrites_(acceptedWrites) {}
  bool write(std::string_view bytes) override {
    ++attempts;
    if (attempts > acceptedWrites_) return false;
    text.append(bytes);
    return true;
  }
  std::string text;
  std::size_t attempts = 0;

 private:
  std::size_t acceptedWrites_;
};

using Environment = std::map<std::string, std::string>;

// A front end named and configured like the program, writing into strings.
struct ProgramFrontEnd {
  explicit ProgramFrontEnd(std::string argument0 = "/usr/local/bin/wendrake", std::string version = "unknown",
                           Environment variables = {})
      : environment(std::move(variables)), frontEnd("wendrake", "wendrake", std::move(version), argument0) {
    frontEnd.settings = publishSettings();
    frontEnd.action = [this](const OptionSet& options) -> Result<void> {
      ++actionRuns;
      seenUsername = options.text(kUsernameSetting);
      return {};
    };
    frontEnd.out = &out;
    frontEnd.err = &err;
    frontEnd.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
  }
  ProgramFrontEnd(const ProgramFrontEnd&) = delete;
  ProgramFrontEnd& operator=(const ProgramFrontEnd&) = delete;

  // Runs over argument 0 and `words`.
  Outcome run(const std::vector<std::string>& words) {
    std::vector<std::string> arguments{"wendrake"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return frontEnd.run(arguments);
  }

  Environment environment;
  StringStream out;
  StringStream err;
  int actionRuns = 0;
  std::string seenUsername;
  FrontEnd frontEnd;
};

}  // namespace screen_fixture
