#pragma once

#include <string>
#include <vector>

#include "frontend/command.h"

// The built-in `help` command (alias `h`): with no topic it writes the
// application help screen, with a command's name that command's screen,
// with an empty topic the command list screen, and with any other word the
// no-topic message on the error stream. Its only setting is the help
// option; it answers its own usage errors in the help command's style.
Command helpCommand();

// The order in which a command parses its words (the command word first):
// the words from the first option word up to a "--", then the plain words
// before that option word, then the "--" and everything after it. Without an
// option word, the words after the command word in their order.
std::vector<std::string> commandParseOrder(const std::vector<std::string>& words);
