#pragma once

#include <string_view>

#include "frontend/command.h"
#include "frontend/console.h"
#include "frontend/program.h"
#include "util/error.h"

// The screens and the version line the front end writes to the console's
// output stream. Each screen goes through its own column writer. When the stream
// fails, the rest of the screen is dropped and, with CLI_TEMPLATE_ERROR_DEBUG
// set to a non-empty text, one "CLI TEMPLATE ERROR: " line goes to the error
// stream; the caller sees no failure.
//
// The screens are written for the program of a prepared front end, whose
// settings (the help and version options at least) and commands (the help
// command at least) are never empty, so the sections that list them always
// appear.

// NAME, USAGE, VERSION (unless the version is empty), COMMANDS and GLOBAL
// OPTIONS of the whole program.
void writeAppHelp(const Program& program, const Console& console);

// "NAME version VERSION" and a line feed, in one write; a failure is ignored.
void writeVersionLine(const Program& program, const Console& console);

// The screen of the command that answers to `topic`, or the command list
// screen for an empty topic. When no command answers, nothing is written
// and the result is the error "No help topic for 'TOPIC'", for the caller
// to write.
Result<void> writeCommandHelp(const Program& program, const Console& console, std::string_view topic);

// NAME and USAGE of one command.
void writeCommandHelpScreen(const Command& command, const Console& console);
