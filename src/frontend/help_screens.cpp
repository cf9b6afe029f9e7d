/*
 * Builds each screen as tabbed text in a local column writer and sends it out in finishScreen, the
 * last call of every screen. Command and option lines carry a tab between names and description,
 * which lines the descriptions up. The version line has no columns and goes straight to the
 * stream.
 */
#include "frontend/help_screens.h"

#include <string>

#include "frontend/column_writer.h"
#include "frontend/option_line.h"

namespace {

// Content lines stand three columns in, command lines five.
constexpr std::string_view kIndent = "   ";
constexpr std::string_view kCommandIndent = "     ";

// The indentation is part of the first cell. With "help, h" as the widest names text the cell is 5
// + 7 = 12 wide, and with the writer's padding of 2 every usage starts after 14 columns.
void writeCommandLines(ColumnWriter& writer, const Program& program) {
  for (const Command& command : program.commands) {
    writer.write(kCommandIndent);
    writer.write(command.namesText() + "\t" + command.usage + "\n");
  }
}

// Until this call the screen's text is only held in the writer, so a screen that skipped it would
// print nothing. The environment is consulted only after a failed flush, and the failure goes no
// further than the error stream.
void finishScreen(const Console& console, ColumnWriter& writer) {
  Result<void> flushed = writer.flush();
  if (flushed) return;
  std::optional<std::string> debug = console.environment("CLI_TEMPLATE_ERROR_DEBUG");
  if (debug && !debug->empty() && console.err != nullptr)
    console.err->write("CLI TEMPLATE ERROR: " + flushed.error().message() + "\n");
}

void writeCommandListScreen(const Program& program, const Console& console) {
  ColumnWriter writer = alignColumns(*console.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + program.helpName + " - " + program.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + program.helpName + " command [command options] [arguments...]\n\n");
  writer.write("COMMANDS:\n");
  writeCommandLines(writer, program);
  writer.write("\n");
  // Every option line is followed by a line feed and the indentation, so
  // the screen ends in a line of three spaces.
  writer.write("OPTIONS:\n");
  // The writer joins its pieces, so this indentation belongs to the first option's line and each
  // one written in the loop to the line after it.
  writer.write(kIndent);
  for (const SettingSpec& spec : program.settings) {
    writer.write(formatOptionLine(spec) + "\n");
    writer.write(kIndent);
  }
  writer.write("\n");
  finishScreen(console, writer);
}

}  // namespace

void writeAppHelp(const Program& program, const Console& console) {
  ColumnWriter writer = alignColumns(*console.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + program.name);
  // An empty usage leaves the name alone, without a dangling " - ".
  if (!program.usage.empty()) writer.write(" - " + program.usage);
  writer.write("\n\nUSAGE:\n");
  writer.write(std::string(kIndent) + program.helpName +
               " [global options] command [command options] [arguments...]\n");
  // The section brings its own leading line feed, so with or without it exactly one empty line
  // stands before COMMANDS.
  if (!program.version.empty()) writer.write("\nVERSION:\n" + std::string(kIndent) + program.version + "\n");
  writer.write("\nCOMMANDS:\n");
  writeCommandLines(writer, program);
  writer.write("\nGLOBAL OPTIONS:\n");
  for (const SettingSpec& spec : program.settings) {
    writer.write(std::string(kIndent) + formatOptionLine(spec) + "\n");
  }
  finishScreen(console, writer);
}

void writeVersionLine(const Program& program, const Console& console) {
  (void)console.out->write(program.name + " version " + program.version + "\n");
}

// Relies on the help name that FrontEnd::prepare fills in; helpCommand itself leaves it empty.
void writeCommandHelpScreen(const Command& command, const Console& console) {
  // A command's own settings are not listed: the only command, help, has
  // just the help option.
  ColumnWriter writer = alignColumns(*console.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + command.helpName + " - " + command.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + command.helpName + " " + command.argumentUsage + "\n");
  finishScreen(console, writer);
}

Result<void> writeCommandHelp(const Program& program, const Console& console, std::string_view topic) {
  // Tested before the lookup, so an empty topic is never reported as unknown.
  if (topic.empty()) {
    writeCommandListScreen(program, console);
    return {};
  }
  // Aliases work as topics too: `help h` shows the screen of help itself.
  if (const Command* command = findCommand(program.commands, topic)) {
    writeCommandHelpScreen(*command, console);
    return {};
  }
  return tl::unexpected(Error("No help topic for '" + std::string(topic) + "'"));
}
