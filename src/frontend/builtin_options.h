#pragma once

#include "frontend/setting_spec.h"

// The two options every front end gets after its own settings. Neither has
// an environment fallback.

// "help, h": asks for the help screen.
SettingSpec helpOption();

// "version, v": asks for the version line.
SettingSpec versionOption();
