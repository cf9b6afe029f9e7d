#pragma once

#include <string>
#include <vector>

#include "frontend/command.h"
#include "frontend/setting_spec.h"

// What the front end knows of the program, and all that its help screens
// show: its identity, its settings and its commands.
struct Program {
  std::string name;
  std::string usage;
  std::string version;
  std::string helpName;  // last element of argument 0
  std::vector<SettingSpec> settings;
  std::vector<Command> commands;
};
