#include "frontend/front_end.h"

#include <algorithm>

#include "frontend/builtin_options.h"
#include "frontend/exit_statuses.h"
#include "frontend/help_command.h"
#include "frontend/help_screens.h"
#include "frontend/normalizer.h"
#include "frontend/parser.h"
#include "frontend/registration.h"

namespace {

void appendUnlessPresent(std::vector<SettingSpec>& settings, SettingSpec spec) {
  if (std::find(settings.begin(), settings.end(), spec) == settings.end()) settings.push_back(std::move(spec));
}

}  // namespace

std::string helpNameOf(std::string_view argument0) {
  if (argument0.empty()) return ".";
  std::size_t end = argument0.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = argument0.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

FrontEnd::FrontEnd(std::string name, std::string usage, std::string version, std::string_view argument0)
    : name(std::move(name)), usage(std::move(usage)), version(std::move(version)), helpName(helpNameOf(argument0)) {}

void FrontEnd::prepare() {
  if (prepared_) return;
  prepared_ = true;

  // A program with a help command of its own keeps it and gets no help
  // option either.
  bool ownHelpCommand = findCommand(commands, "help") != nullptr;
  if (!ownHelpCommand) commands.insert(commands.begin(), helpCommand());
  for (Command& command : commands) command.helpName = helpName + " " + command.name;
  if (!ownHelpCommand) appendUnlessPresent(settings, helpOption());
  appendUnlessPresent(settings, versionOption());
}

std::optional<Error> FrontEnd::run(const std::vector<std::string>& arguments) {
  prepare();

  // Settings take their starting values from the environment before the
  // command line is looked at, so a bad boolean there stops everything,
  // help and version included. It gets its message but no help screen.
  auto registered = registerSettings(settings, environment);
  if (!registered) {
    (void)out->write(registered.error().message() + "\n");
    return registered.error().withExitStatus(kUsageErrorStatus);
  }
  OptionSet options = std::move(*registered);

  std::vector<std::string> words;
  if (!arguments.empty()) words.assign(arguments.begin() + 1, arguments.end());
  std::optional<Error> parseFailure = parseWords(options, words);

  // Two forms of one option are reported before any parse failure.
  if (std::optional<Error> failure = normalizeOptions(options, settings)) {
    (void)out->write(failure->message() + "\n");
    writeAppHelp(*this);
    return failure->withExitStatus(kUsageErrorStatus);
  }
  if (parseFailure) {
    (void)out->write("Incorrect Usage. " + parseFailure->message() + "\n\n");
    writeAppHelp(*this);
    return parseFailure->withExitStatus(kUsageErrorStatus);
  }
  // Help wins over the version; both come before any command word.
  if (options.boolean("help")) {
    writeAppHelp(*this);
    return std::nullopt;
  }
  if (options.boolean("version")) {
    writeVersionLine(*this);
    return std::nullopt;
  }
  const std::vector<std::string>& remaining = options.remaining();
  if (!remaining.empty()) {
    if (const Command* command = findCommand(commands, remaining.front())) {
      return command->run(*this, *command, remaining);
    }
  }
  return action(options);
}
