#include "frontend/help_screens.h"

#include <string>

#include "frontend/align_columns.h"
#include "frontend/exit_statuses.h"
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
  std::optional<Error> failure = writer.flush();
  if (!failure) return;
  std::optional<std::string> debug = frontEnd.environment("CLI_TEMPLATE_ERROR_DEBUG");
  if (debug && !debug->empty() && frontEnd.err != nullptr)
    frontEnd.err->write("CLI TEMPLATE ERROR: " + failure->message() + "\n");
}

void writeCommandListScreen(const FrontEnd& frontEnd) {
  ColumnWriter writer = alignColumns(*frontEnd.out);
  bool hasOptions = !frontEnd.settings.empty();
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName + " - " + frontEnd.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName + " command" + (hasOptions ? " [command options]" : "") +
               " [arguments...]\n\n");
  writer.write("COMMANDS:\n");
  writeCommandLines(writer, frontEnd);
  writer.write("\n");
  if (hasOptions) {
    // Every option line is followed by a line feed and the indentation, so
    // the screen ends in a line of three spaces.
    writer.write("OPTIONS:\n");
    writer.write(kIndent);
    for (const SettingSpec& spec : frontEnd.settings) {
      writer.write(formatOptionLine(spec) + "\n");
      writer.write(kIndent);
    }
    writer.write("\n");
  }
  finishScreen(frontEnd, writer);
}

}  // namespace

void writeAppHelp(const FrontEnd& frontEnd) {
  ColumnWriter writer = alignColumns(*frontEnd.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + frontEnd.name);
  if (!frontEnd.usage.empty()) writer.write(" - " + frontEnd.usage);
  writer.write("\n\nUSAGE:\n");
  writer.write(std::string(kIndent) + frontEnd.helpName + " " +
               (frontEnd.settings.empty() ? "" : "[global options]") +
               (frontEnd.commands.empty() ? "" : " command [command options]") + " [arguments...]\n");
  if (!frontEnd.version.empty()) writer.write("\nVERSION:\n" + std::string(kIndent) + frontEnd.version + "\n");
  if (!frontEnd.commands.empty()) {
    writer.write("\nCOMMANDS:\n");
    writeCommandLines(writer, frontEnd);
  }
  if (!frontEnd.settings.empty()) {
    writer.write("\nGLOBAL OPTIONS:\n");
    for (const SettingSpec& spec : frontEnd.settings) writer.write(std::string(kIndent) + formatOptionLine(spec) + "\n");
  }
  finishScreen(frontEnd, writer);
}

void writeVersionLine(const FrontEnd& frontEnd) {
  (void)frontEnd.out->write(frontEnd.name + " version " + frontEnd.version + "\n");
}

void writeCommandHelpScreen(const FrontEnd& frontEnd, const Command& command) {
  // A command's own options are not listed: the only command, help, has
  // just the help option.
  ColumnWriter writer = alignColumns(*frontEnd.out);
  writer.write("NAME:\n");
  writer.write(std::string(kIndent) + command.helpName + " - " + command.usage + "\n\n");
  writer.write("USAGE:\n");
  writer.write(std::string(kIndent) + command.helpName + " " +
               (command.argumentUsage.empty() ? "[arguments...]" : command.argumentUsage) + "\n");
  finishScreen(frontEnd, writer);
}

std::optional<Error> writeCommandHelp(const FrontEnd& frontEnd, std::string_view topic) {
  if (topic.empty()) {
    writeCommandListScreen(frontEnd);
    return std::nullopt;
  }
  if (const Command* command = findCommand(frontEnd.commands, topic)) {
    writeCommandHelpScreen(frontEnd, *command);
    return std::nullopt;
  }
  return Error("No help topic for '" + std::string(topic) + "'").withExitStatus(kNoHelpTopicStatus);
}
