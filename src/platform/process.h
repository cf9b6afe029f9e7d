#pragma once

#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/capture_buffer.h"
#include "platform/exit_status.h"
#include "util/error.h"

// What a finished tool left: everything it wrote to standard output and
// standard error, in the order it reached the pipe, and how it ended.
struct CapturedRun {
  CaptureBuffer output;
  ExitStatus status;
};

// Variables to set in a child's environment on top of the inherited one.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Starts the program at `path` directly (no shell) with `arguments` as its
// argument vector, the inherited environment plus `overrides`, the working
// directory, standard input from the null device and standard output and
// standard error joined into one pipe; drains the pipe while it runs and
// waits for it.
//
// The child starts with default signal dispositions, an empty signal mask
// and no descriptors but the three standard ones.
//
// Fails, without starting anything, with "fork/exec PATH: DESCRIPTION" when
// the system refuses to start the program.
tl::expected<CapturedRun, Error> runCaptured(const std::string& path,
                                             const std::vector<std::string>& arguments,
                                             const EnvironmentOverrides& overrides = {});
