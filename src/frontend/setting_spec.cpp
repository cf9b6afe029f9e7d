/*
 * Makes the rows of the settings table, with one factory for each kind, and splits a row's names
 * when asked. A factory fills in only what its kind uses and leaves the other fields at the
 * struct's own defaults, so `kind` tells which default field has a meaning.
 */
#include "frontend/setting_spec.h"

#include "util/text.h"

std::vector<std::string> SettingSpec::nameList() const {
  std::vector<std::string> result;
  // "help, h" gives "help" and "h". The pieces are views into `names`; emplace_back makes strings
  // of them, so the result does not depend on this object's lifetime.
  for (std::string_view piece : splitAt(names, ',')) result.emplace_back(trimSpaces(piece));
  return result;
}

SettingSpec SettingSpec::text(std::string names, std::string usage, std::string environmentVariables,
                              std::string defaultText) {
  SettingSpec spec;
  spec.names = std::move(names);
  spec.kind = SettingKind::kText;
  spec.usage = std::move(usage);
  spec.environmentVariables = std::move(environmentVariables);
  spec.defaultText = std::move(defaultText);
  return spec;
}

SettingSpec SettingSpec::list(std::string names, std::string usage, std::string environmentVariables) {
  SettingSpec spec;
  spec.names = std::move(names);
  spec.kind = SettingKind::kList;
  spec.usage = std::move(usage);
  spec.environmentVariables = std::move(environmentVariables);
  return spec;
}

SettingSpec SettingSpec::boolean(std::string names, std::string usage, std::string environmentVariables,
                                 bool defaultBoolean) {
  SettingSpec spec;
  spec.names = std::move(names);
  spec.kind = SettingKind::kBoolean;
  spec.usage = std::move(usage);
  spec.environmentVariables = std::move(environmentVariables);
  spec.defaultBoolean = defaultBoolean;
  return spec;
}
