#include "frontend/command_line.h"

#include "frontend/normalizer.h"
#include "frontend/parser.h"
#include "frontend/registration.h"

tl::expected<OptionSet, Outcome> readCommandLine(const Console& console, const std::vector<SettingSpec>& settings,
                                                 const std::vector<std::string>& words, const UsageAnswerStyle& style,
                                                 const std::function<void()>& writeScreen) {
  // Settings take their starting values from the environment before the
  // command line is looked at, so a bad boolean there stops everything,
  // help and version included.
  auto registered = registerSettings(settings, console.environment);
  if (!registered) {
    (void)console.out->write(registered.error().message() + "\n");
    return tl::unexpected(Outcome::kBadEnvironmentValue);
  }
  OptionSet options = std::move(*registered);

  Result<void> parsed = parseWords(options, words);
  if (Result<void> normalized = normalizeOptions(options, settings); !normalized) {
    (void)console.out->write(normalized.error().message() + std::string(style.afterTwoForms));
    writeScreen();
    return tl::unexpected(Outcome::kUsageError);
  }
  if (!parsed) {
    (void)console.out->write(std::string(style.incorrectUsage) + parsed.error().message() + "\n\n");
    writeScreen();
    return tl::unexpected(Outcome::kUsageError);
  }
  return options;
}
