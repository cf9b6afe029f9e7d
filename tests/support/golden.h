#pragma once

#include <string>

// The expected bytes of a screen, kept as a file under tests/frontend/golden/.
// A missing file fails the test and gives the empty text.
std::string golden(const std::string& name);
