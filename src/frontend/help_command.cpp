#include "frontend/help_command.h"

#include <algorithm>

#include "frontend/builtin_options.h"
#include "frontend/command_line.h"
#include "frontend/help_screens.h"

namespace {

// Only the first plain word counts as the topic.
Outcome showHelp(const Program& program, const Console& console, const std::vector<std::string>& plainWords) {
  if (plainWords.empty()) {
    writeAppHelp(program, console);
    return Outcome::kDone;
  }
  Result<void> written = writeCommandHelp(program, console, plainWords.front());
  if (written) return Outcome::kDone;
  if (console.err != nullptr) (void)console.err->write(written.error().message() + "\n");
  return Outcome::kUnknownHelpTopic;
}

Outcome runHelp(const Program& program, const Console& console, const Command& self,
                const std::vector<std::string>& words) {
  // The command's own settings are the help option alone: nothing of the
  // program's settings reaches it, and `help -v` is a usage error.
  const std::vector<SettingSpec> settings = {helpOption()};
  auto options = readCommandLine(console, settings, commandParseOrder(words), kHelpCommandStyle,
                                 [&] { writeCommandHelpScreen(self, console); });
  if (!options) return options.error();
  if (options->boolean(kHelpOptionName)) {
    writeCommandHelpScreen(self, console);
    return Outcome::kDone;
  }
  return showHelp(program, console, options->remaining());
}

}  // namespace

std::vector<std::string> commandParseOrder(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  // The command word names a command, so it is neither an option word nor
  // "--"; the scan starts after it.
  auto afterCommand = words.begin() + 1;
  auto terminator = std::find(afterCommand, words.end(), "--");
  auto firstOption = std::find_if(afterCommand, terminator, [](const std::string& word) {
    return word.size() > 1 && word[0] == '-';  // a lone "-" is a plain word
  });
  if (firstOption == terminator) return std::vector<std::string>(afterCommand, words.end());

  std::vector<std::string> ordered(firstOption, terminator);
  ordered.insert(ordered.end(), afterCommand, firstOption);
  ordered.insert(ordered.end(), terminator, words.end());
  return ordered;
}

Command helpCommand() {
  Command command;
  command.name = "help";
  command.aliases = {"h"};
  command.usage = "Shows a list of commands or help for one command";
  command.argumentUsage = "[command]";
  command.run = runHelp;
  return command;
}
