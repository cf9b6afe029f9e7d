#pragma once

#include <string>

// The platform's lower-case wording of an error number ("permission denied",
// "exec format error"), or "errno N" for one without a description. This is
// where an errno becomes text: it never leaves the platform layer as a
// number.
std::string describeErrno(int error);
