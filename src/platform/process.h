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
// and no descriptors but the three standard ones, in a session and process
// group of its own without a controlling terminal (platform/watchdog.h says
// why), with a watchdog that ends the group should this process die.
//
// Every byte the tool writes is held, in order; a full pipe never stalls
// it. The run ends when the tool has exited and the pipe has reached end of
// file; a process the tool left behind that still holds the pipe gets at
// most 2 seconds after the tool's exit, and the bytes read by then are
// kept. Any other child that ends meanwhile (an orphan handed to this
// process) is reaped; platform/supervisor.h owns the tool's life.
//
// A cancel signal (platform/signal_state.h) that comes during the run goes
// on to the tool's group; a second one is SIGKILL. Once the tool has ended
// after a cancellation, whatever it left behind is ended too, and a tool
// that exited with status 0 is reported as ExitStatus::cancelled.
//
// Fails, without starting anything, with "fork/exec PATH: DESCRIPTION" when
// the system refuses to start the program; with "wait: DESCRIPTION" when
// the tool's status was lost (SIGCHLD ignored by someone else) or waiting
// for the tool failed, and with "reading output: DESCRIPTION" when the pipe
// could not be read. The captured output is finished (CaptureBuffer::finish)
// when it is returned.
tl::expected<CapturedRun, Error> runCaptured(const std::string& path,
                                             const std::vector<std::string>& arguments,
                                             const EnvironmentOverrides& overrides = {});
