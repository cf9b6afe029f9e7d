/*
 * Matches a word against each command's name and aliases by exact comparison; the lookup goes in
 * list order, so the earlier command wins when two answer to one word.
 */
#include "frontend/command.h"

bool Command::answersTo(std::string_view word) const {
  if (word == name) return true;
  for (const std::string& alias : aliases)
    if (word == alias) return true;
  return false;
}

std::string Command::namesText() const {
  std::string text = name;
  for (const std::string& alias : aliases) text += ", " + alias;
  return text;
}

const Command* findCommand(const std::vector<Command>& commands, std::string_view word) {
  for (const Command& command : commands)
    if (command.answersTo(word)) return &command;
  return nullptr;
}
