/*
 * Hands each lookup to the platform layer and returns its answer unchanged.
 */
#include "frontend/environment.h"

#include "platform/environment.h"

std::optional<std::string> processEnvironment(const std::string& name) { return environmentVariable(name); }
