/*
 * Runs over the parsed options so that a text or boolean given under one name of a setting reads
 * the same under its other names.
 */
#include "frontend/normalizer.h"

Result<void> normalizeOptions(OptionSet& options, const std::vector<SettingSpec>& settings) {
  for (const SettingSpec& spec : settings) {
    std::vector<std::string> names = spec.nameList();
    if (names.size() < 2) continue;
    const std::string* given = nullptr;
    for (const std::string& name : names) {
      if (!options.wasGiven(name)) continue;
      if (given != nullptr) {
        // The order follows the name list, not the command line: for names listed as output, o the
        // message ends in "o output" whichever was typed first.
        return tl::unexpected(Error("Cannot use two forms of the same flag: " + name + " " + *given));
      }
      given = &name;
    }
    if (given == nullptr || spec.kind == SettingKind::kList) continue;
    const OptionSet::Entry* source = options.find(*given);
    if (source == nullptr) continue;
    std::string value = source->value;
    for (const std::string& name : names) {
      if (name == *given) continue;
      if (OptionSet::Entry* entry = options.find(name)) entry->value = value;
      // After this every name counts as given, so a second pass over the same set would report two
      // forms.
      options.markGiven(name);
    }
  }
  return {};
}
