#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/outcome.h"

struct Console;
struct Program;

// A command of the front end: run in place of the run action when the first
// positional word names it. The program has one, the built-in `help`.
//
// Its aliases and its argument usage text stay although only `help` has
// them: `wendrake h` is `wendrake help`, the COMMANDS line shows "help, h",
// and the command's own help screen shows "[command]".
struct Command {
  // Runs the command over the front end's remaining words, the command word
  // first, answering whatever needs an answer itself on the console.
  using Run = std::function<Outcome(const Program& program, const Console& console, const Command& self,
                                    const std::vector<std::string>& words)>;

  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string argumentUsage;  // what its help screen's USAGE line shows after the help name
  std::string helpName;       // the program's help name, a space and the command's name
  Run run;

  // True when `word` is the name or one of the aliases, byte for byte.
  bool answersTo(std::string_view word) const;

  // The name and the aliases joined by ", ", as the command lines show them.
  std::string namesText() const;
};

// The first command of `commands` that answers to `word`, or null.
const Command* findCommand(const std::vector<Command>& commands, std::string_view word);
