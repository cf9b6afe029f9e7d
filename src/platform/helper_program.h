#pragma once

#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "util/error.h"

// A program of wendrake's own that answers on its standard output (the
// token exchange): what it wrote there, read to end of file, and how it
// ended.
struct HelperRun {
  std::string output;
  ExitStatus status;
};

// Starts the program at `path` with `arguments` as its argument vector
// (argument 0 included), the inherited environment, standard input from the
// null device, standard output into a pipe that is read to its end, and
// standard error the program's own; waits for it. It starts with default
// signal dispositions, an empty signal mask and no descriptors but the
// three standard ones.
//
// Unlike a tool's run this one is not cancellable: a cancel signal ends the
// program at once, as outside a tool run (platform/cancellation.h). The
// helper goes with it: the kernel sends it SIGKILL once the program has
// died (PR_SET_PDEATHSIG), and a helper whose parent died before that was
// set up exits by itself.
//
// Fails with "fork/exec PATH: DESCRIPTION" when the program cannot be
// started, "reading output: DESCRIPTION" and "wait: DESCRIPTION".
Result<HelperRun> runHelperProgram(const std::string& path, const std::vector<std::string>& arguments);
