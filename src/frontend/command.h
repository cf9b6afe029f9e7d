#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/setting_spec.h"
#include "util/error.h"

class FrontEnd;

// A command of the front end, such as the built-in `help`: run in place of
// the run action when the first positional word names it.
struct Command {
  // Runs the command over the front end's remaining words, the command word
  // first. Returns the error the front end's run returns, if any.
  using Run = std::function<std::optional<Error>(const FrontEnd& frontEnd, const Command& self,
                                                 const std::vector<std::string>& words)>;

  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string argumentUsage;
  std::string helpName;               // the program's help name, a space and the command's name
  std::vector<SettingSpec> options;   // parsed from the command's own words
  Run run;

  // True when `word` is the name or one of the aliases, byte for byte.
  bool answersTo(std::string_view word) const;

  // The name and the aliases joined by ", ", as the command lines show them.
  std::string namesText() const;
};

// The first command of `commands` that answers to `word`, or null.
const Command* findCommand(const std::vector<Command>& commands, std::string_view word);
