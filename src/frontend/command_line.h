#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "frontend/console.h"
#include "frontend/option_set.h"
#include "frontend/outcome.h"
#include "frontend/setting_spec.h"

// How a usage error is answered. The application and its help command
// answer usage errors in the two styles users of this CLI know, and people
// and scripts recognise them by their exact text, so the two differ in
// punctuation on purpose and stay as they are.
struct UsageAnswerStyle {
  std::string_view incorrectUsage;  // put before a parse failure's message
  std::string_view afterTwoForms;   // put after the message about two forms of one option
};

// "Incorrect Usage. MESSAGE", an empty line, the screen; two forms of one
// option: the message and the screen with no empty line between.
inline constexpr UsageAnswerStyle kApplicationStyle{"Incorrect Usage. ", "\n"};
// "Incorrect Usage: MESSAGE", an empty line, the screen; two forms of one
// option: the message, an empty line, the screen.
inline constexpr UsageAnswerStyle kHelpCommandStyle{"Incorrect Usage: ", "\n\n"};

// Reads one command line: registers `settings` (each starting from the
// environment), parses `words` and normalises the options given under
// several names. Returns the options, or the outcome of an error it has
// already answered on the console's output stream:
// - a setting's environment value that does not convert: its message and a
//   line feed, and no screen, since the command line was never looked at
//   (kBadEnvironmentValue);
// - two forms of one option, which comes before any parse failure, and then
//   a parse failure: the message in `style`, then `writeScreen`
//   (kUsageError).
tl::expected<OptionSet, Outcome> readCommandLine(const Console& console, const std::vector<SettingSpec>& settings,
                                                 const std::vector<std::string>& words, const UsageAnswerStyle& style,
                                                 const std::function<void()>& writeScreen);
