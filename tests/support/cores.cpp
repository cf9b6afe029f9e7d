#include "support/cores.h"

#include <string>

#include "support/files.h"

bool coresAreFiles() {
  std::string text = readWholeFile("/proc/sys/kernel/core_pattern");
  std::string pattern = text.substr(0, text.find('\n'));
  return !pattern.empty() && pattern[0] != '|';
}
