#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/console.h"
#include "frontend/option_set.h"
#include "frontend/outcome.h"
#include "frontend/program.h"
#include "util/error.h"

// The front end: the program's definition (its identity, settings and
// commands), the console it talks to, and the run action. The console's
// streams and environment must be set before run.
class FrontEnd : public Program, public Console {
 public:
  // The run action. It writes its own error line when it fails; the error
  // it returns only tells the front end that it did.
  using Action = std::function<Result<void>(const OptionSet&)>;

  FrontEnd(std::string name, std::string usage, std::string version, std::string_view argument0);

  Action action;

  // Parses `arguments` (argument 0 first, never parsed), answers help,
  // version, the help command and usage errors itself, and otherwise calls
  // the run action once. Everything the user sees has been written when it
  // returns.
  Outcome run(const std::vector<std::string>& arguments);

  // Adds the built-in help command and the help and version options, once;
  // run does this first. Later calls change nothing.
  void prepare();

 private:
  bool prepared_ = false;
};

// The help name taken from argument 0: its last path element, "." for an
// empty argument 0 and "/" for one made of slashes.
std::string helpNameOf(std::string_view argument0);
