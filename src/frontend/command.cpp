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
