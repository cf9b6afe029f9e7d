#include "frontend/builtin_options.h"

SettingSpec helpOption() { return SettingSpec::boolean("help, h", "show help", "", false); }

SettingSpec versionOption() { return SettingSpec::boolean("version, v", "print the version", "", false); }
