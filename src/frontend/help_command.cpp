#include "frontend/help_command.h"

#include <algorithm>
#include <optional>

#include "frontend/builtin_options.h"
#include "frontend/exit_statuses.h"
#include "frontend/front_end.h"
#include "frontend/help_screens.h"
#include "frontend/normalizer.h"
#include "frontend/parser.h"
#include "frontend/registration.h"

namespace {

// Only the first plain word counts as the topic.
std::optional<Error> showHelp(const FrontEnd& frontEnd, const std::vector<std::string>& plainWords) {
  if (plainWords.empty()) {
    writeAppHelp(frontEnd);
    return std::nullopt;
  }
  std::optional<Error> failure = writeCommandHelp(frontEnd, plainWords.front());
  if (failure && frontEnd.err != nullptr) (void)frontEnd.err->write(failure->message() + "\n");
  return failure;
}

std::optional<Error> runHelp(const FrontEnd& frontEnd, const Command& self, const std::vector<std::string>& words) {
  auto registered = registerSettings(self.options, frontEnd.environment);
  if (!registered) return registered.error().withExitStatus(kUsageErrorStatus);
  OptionSet options = std::move(*registered);

  std::optional<Error> parseFailure = parseWords(options, commandParseOrder(words));
  if (std::optional<Error> failure = normalizeOptions(options, self.options)) {
    (void)frontEnd.out->write(failure->message() + "\n\n");
    writeCommandHelpScreen(frontEnd, self);
    return failure->withExitStatus(kUsageErrorStatus);
  }
  if (parseFailure) {
    (void)frontEnd.out->write("Incorrect Usage: " + parseFailure->message() + "\n\n");
    writeCommandHelpScreen(frontEnd, self);
    return parseFailure->withExitStatus(kUsageErrorStatus);
  }
  if (options.boolean("help")) {
    writeCommandHelpScreen(frontEnd, self);
    return std::nullopt;
  }
  return showHelp(frontEnd, options.remaining());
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
  command.options = {helpOption()};
  command.run = runHelp;
  return command;
}
