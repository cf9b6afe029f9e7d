#include "frontend/help_screens.h"

#include <string>

#include "frontend/column_writer.h"
#include "frontend/option_line.h"

namespace {

// Content lines stand three columns in, command lines five.
constexpr std::string_view kIndent = "   ";
constexpr std::string_view kCommandIndent = "     ";

void writeCommandLines(ColumnWriter& writer, const FrontEnd& frontEnd) {
  for (const Command& command : frontEnd.commands) {
    writer.write(kCommandIndent);
    writer.write(command.namesText() + "\t" + command.usage + "\n");
  }
}

void finishScreen(const FrontEnd& frontEnd, ColumnWriter& writer) {
  Result<void> flushed = writer.flush();
  if (flushed) return;
  std::optional<std::string> debug = frontEnd.environment("CLI_TEMPLATE_ERROR_DEBUG");
  if (debug && !debug->empty() && frontEnd.err != nullptr)
    frontEnd.err->write("CLI TEMPLATE ERROR: " + flushed.error().message() + "\n");
}

void writeCommandListScreen(const FrontEnd& frontEnd) {
  ColumnWriter writer = alignColumns(*frontEnd.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName + " - " + frontEnd.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName + " command [command options] [arguments...]\n\n");
  writer.write("COMMANDS:\n");
  writeCommandLines(writer, frontEnd);
  writer.write("\n");
  // Every option line is followed by a line feed and the indentation, so
  // the screen ends in a line of three spaces.
  writer.write("OPTIONS:\n");
  writer.write(kIndent);
  for (const SettingSpec& spec : frontEnd.settings) {
    writer.write(formatOptionLine(spec) + "\n");
    writer.write(kIndent);
  }
  writer.write("\n");
  finishScreen(frontEnd, writer);
}

}  // namespace

void writeAppHelp(const FrontEnd& frontEnd) {
  ColumnWriter writer = alignColumns(*frontEnd.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + frontEnd.name);
  if (!frontEnd.usage.empty()) writer.write(" - " + frontEnd.usage);
  writer.write("\n\nUSAGE:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName +
               " [global options] command [command options] [arguments...]\n");
  if (!frontEnd.version.empty()) writer.write("\nVERSION:\n" + std::string(kIndent) + frontEnd.version + "\n");
  writer.write("\nCOMMANDS:\n");
  writeCommandLines(writer, frontEnd);
  writer.write("\nGLOBAL OPTIONS:\n");
  for (const SettingSpec& spec : frontEnd.settings) {
    writer.write(std::string(kIndent) + formatOptionLine(spec) + "\n");
  }
  finishScreen(frontEnd, writer);
}

void writeVersionLine(const FrontEnd& frontEnd) {
  (void)frontEnd.out->write(frontEnd.name + " version " + frontEnd.version + "\n");
}

void writeCommandHelpScreen(const FrontEnd& frontEnd, const Command& command) {
  // A command's own settings are not listed: the only command, help, has
  // just the help option.
  ColumnWriter writer = alignColumns(*frontEnd.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + command.helpName + " - " + command.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + command.helpName + " " + command.argumentUsage + "\n");
  finishScreen(frontEnd, writer);
}

Result<void> writeCommandHelp(const FrontEnd& frontEnd, std::string_view topic) {
  if (topic.empty()) {
    writeCommandListScreen(frontEnd);
    return {};
  }
  if (const Command* command = findCommand(frontEnd.commands, topic)) {
    writeCommandHelpScreen(frontEnd, *command);
    return {};
  }
  return tl::unexpected(Error("No help topic for '" + std::string(topic) + "'"));
}
