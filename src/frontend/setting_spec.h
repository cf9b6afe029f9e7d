#pragma once

#include <string>
#include <vector>

enum class SettingKind { kText, kList, kBoolean };

// One row of the settings table: parsing, environment fallback, defaults
// and the help line are all read from it. A list setting has no default: it
// starts as an empty list.
struct SettingSpec {
  std::string names;  // one name, or several separated by commas ("help, h")
  SettingKind kind = SettingKind::kText;
  std::string usage;
  std::string environmentVariables;  // "PLUGIN_USERNAME,PYPI_USERNAME", in precedence order
  std::string defaultText;           // text settings
  bool defaultBoolean = false;       // boolean settings

  static SettingSpec text(std::string names, std::string usage, std::string environmentVariables,
                          std::string defaultText = {});
  static SettingSpec list(std::string names, std::string usage, std::string environmentVariables);
  static SettingSpec boolean(std::string names, std::string usage, std::string environmentVariables,
                             bool defaultBoolean);

  // The names, split at commas and trimmed of spaces, in order.
  std::vector<std::string> nameList() const;

  bool operator==(const SettingSpec&) const = default;
};
