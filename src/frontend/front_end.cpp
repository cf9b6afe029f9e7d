/*
 * Turns the program's arguments into one outcome. It first completes the definition with the
 * built-in command and options, then parses the words, and then takes the first that applies of
 * help, version, a named command and the run action. A failed parse returns early with an outcome
 * whose message is already written.
 */
#include "frontend/front_end.h"

#include <algorithm>

#include "frontend/builtin_options.h"
#include "frontend/command_line.h"
#include "frontend/help_command.h"
#include "frontend/help_screens.h"

namespace {

void appendUnlessPresent(std::vector<SettingSpec>& settings, SettingSpec spec) {
  if (std::find(settings.begin(), settings.end(), spec) == settings.end()) settings.push_back(std::move(spec));
}

}  // namespace

std::string helpNameOf(std::string_view argument0) {
  if (argument0.empty()) return ".";
  // Trailing slashes are cut before the last element is taken: "/usr/bin/tool/" becomes
  // "/usr/bin/tool" and gives "tool".
  std::size_t end = argument0.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = argument0.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

FrontEnd::FrontEnd(std::string name, std::string usage, std::string version, std::string_view argument0)
    : Program{.name = std::move(name),
              .usage = std::move(usage),
              .version = std::move(version),
              .helpName = helpNameOf(argument0),
              .settings = {},
              .commands = {}} {}

void FrontEnd::prepare() {
  if (prepared_) return;
  prepared_ = true;
  // Help goes in front, so it is listed first and findCommand prefers it to a later command
  // answering to the same word. The insertion comes before the loop so that help gets its help
  // name too.
  commands.insert(commands.begin(), helpCommand());
  for (Command& command : commands) command.helpName = helpName + " " + command.name;
  appendUnlessPresent(settings, helpOption());
  appendUnlessPresent(settings, versionOption());
}

Outcome FrontEnd::run(const std::vector<std::string>& arguments) {
  prepare();
  const Program& program = *this;
  const Console& console = *this;

  std::vector<std::string> words;
  // Without this check an empty argument list would make begin() + 1 invalid.
  if (!arguments.empty()) words.assign(arguments.begin() + 1, arguments.end());
  auto options = readCommandLine(console, settings, words, kApplicationStyle, [&] { writeAppHelp(program, console); });
  if (!options) return options.error();

  // Help wins over the version; both come before any command word.
  if (options->boolean(kHelpOptionName)) {
    writeAppHelp(program, console);
    return Outcome::kDone;
  }
  if (options->boolean(kVersionOptionName)) {
    writeVersionLine(program, console);
    return Outcome::kDone;
  }
  // A first word that names no command is no error here: the run action is called and finds it in
  // the remaining words.
  const std::vector<std::string>& remaining = options->remaining();
  if (!remaining.empty()) {
    if (const Command* command = findCommand(commands, remaining.front())) {
      return command->run(program, console, *command, remaining);
    }
  }
  return action(*options) ? Outcome::kDone : Outcome::kActionFailed;
}
