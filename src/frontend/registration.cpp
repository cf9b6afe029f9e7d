/*
 * Resolves each setting to its starting entry, from the environment or else from the default, and
 * adds that entry under every name of the setting. The first boolean that does not parse ends the
 * whole registration with its error, so the caller never gets a partly filled set.
 */
#include "frontend/registration.h"

#include <optional>
#include <string>

#include "frontend/boolean.h"
#include "util/text.h"

namespace {

// The value of the first variable in `variables` that the environment holds,
// whatever it holds; the ones after it are not looked at.
std::optional<std::string> firstPresent(const std::string& variables, const EnvironmentLookup& environment) {
  if (variables.empty()) return std::nullopt;
  for (std::string_view name : splitAt(variables, ',')) {
    // Trimming lets a list be written with a space after the comma. The test is on the optional
    // and not on its text, so an empty value ends the search too.
    if (auto value = environment(std::string(trimWhiteSpace(name)))) return value;
  }
  return std::nullopt;
}

tl::expected<OptionSet::Entry, Error> startingEntry(const SettingSpec& spec, const EnvironmentLookup& environment) {
  std::optional<std::string> variable = firstPresent(spec.environmentVariables, environment);
  OptionSet::Entry entry;
  entry.kind = spec.kind;
  switch (spec.kind) {
    case SettingKind::kText:
      entry.value = variable ? *variable : spec.defaultText;
      break;
    case SettingKind::kList:
      if (variable) {
        // Blank pieces are not filtered out here: "a, ,b" gives three items, the middle one empty.
        for (std::string_view piece : splitAt(*variable, ',')) entry.list.emplace_back(trimWhiteSpace(piece));
      }
      break;
    case SettingKind::kBoolean: {
      bool value = spec.defaultBoolean;
      // An empty variable means false even where the default is true, and is settled before
      // parseBoolean sees it.
      if (variable && variable->empty()) {
        value = false;
      } else if (variable) {
        auto parsed = parseBoolean(*variable);
        if (!parsed) {
          return tl::unexpected(Error("could not parse " + *variable + " as bool value for flag " + spec.names +
                                      ": " + parsed.error().message()));
        }
        value = *parsed;
      }
      // Booleans are stored as text, in the same field as text settings.
      entry.value = booleanText(value);
      break;
    }
  }
  return entry;
}

}  // namespace

tl::expected<OptionSet, Error> registerSettings(const std::vector<SettingSpec>& settings,
                                                const EnvironmentLookup& environment) {
  OptionSet options;
  for (const SettingSpec& spec : settings) {
    auto entry = startingEntry(spec, environment);
    if (!entry) return tl::unexpected(entry.error());
    // Names of one setting, such as "help, h", start out with the same value, since the
    // environment is read once per setting and not once per name.
    for (const std::string& name : spec.nameList()) options.add(name, *entry);
  }
  return options;
}
