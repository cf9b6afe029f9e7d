#include "frontend/front_end.h"

#include "frontend/normalizer.h"
#include "frontend/parser.h"
#include "frontend/registration.h"

namespace {

constexpr int kUsageErrorStatus = 2;

}  // namespace

bool Command::answersTo(std::string_view word) const {
  if (word == name) return true;
  for (const std::string& alias : aliases)
    if (word == alias) return true;
  return false;
}

std::string helpNameOf(std::string_view argument0) {
  if (argument0.empty()) return ".";
  std::size_t end = argument0.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = argument0.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

FrontEnd::FrontEnd(std::string name, std::string usage, std::string version, std::string argument0)
    : name(std::move(name)), usage(std::move(usage)), version(std::move(version)), helpName(helpNameOf(argument0)) {}

void FrontEnd::prepare() {
  if (prepared_) return;
  prepared_ = true;
}

std::optional<Error> FrontEnd::run(const std::vector<std::string>& arguments) {
  prepare();

  // Settings take their starting values from the environment before the
  // command line is looked at, so a bad boolean there stops everything.
  auto registered = registerSettings(settings, environment);
  if (!registered) {
    out->write(registered.error().message() + "\n");
    return registered.error().withExitStatus(kUsageErrorStatus);
  }
  OptionSet options = std::move(*registered);

  std::vector<std::string> words;
  if (!arguments.empty()) words.assign(arguments.begin() + 1, arguments.end());
  std::optional<Error> parseFailure = parseWords(options, words);

  if (auto failure = normalizeOptions(options, settings)) {
    out->write(failure->message() + "\n");
    return failure->withExitStatus(kUsageErrorStatus);
  }
  if (parseFailure) {
    out->write(parseFailure->message() + "\n");
    return parseFailure->withExitStatus(kUsageErrorStatus);
  }
  return action(options);
}
