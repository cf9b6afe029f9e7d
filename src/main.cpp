// wendrake: publishes a Python project from a CI step. It builds the
// project's archives with python3 (unless told to skip) and uploads them
// with twine.

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "envfile/env_loader.h"
#include "frontend/front_end.h"
#include "frontend/settings.h"
#include "platform/cancellation.h"
#include "platform/output.h"
#include "plugin.h"
#include "version.h"

namespace {

constexpr const char* kName = "wendrake";

// The run action: one publish run from the resolved settings. A failed run
// is reported by one line on standard output and exit status 1.
std::optional<Error> run(const OptionSet& options) {
  Plugin plugin{
      .Repository = options.text("repository"),
      .Username = options.text("username"),
      .Password = options.text("password"),
      .SetupFile = options.text("setupfile"),
      .Distributions = options.list("distributions"),
      .SkipBuild = options.boolean("skip_build"),
  };
  std::optional<Error> error = plugin.Exec();
  if (!error) return std::nullopt;
  // Written from the pieces, so a large tool output is not copied again.
  std::vector<std::string_view> line = error->messagePieces();
  line.emplace_back("\n");
  writeAll(STDOUT_FILENO, line);
  return error->withExitStatus(1);
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  // A closed output pipe must give a failed write, not kill the step. The
  // tools start with default dispositions again.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT, SIGHUP and SIGQUIT cancel the step: at once with
  // status 128 plus the signal's number, or, while a tool runs, by passing
  // the signal on to the tool and reporting it as failed once it has ended.
  installCancellation();

  loadStartupEnvFile();

  FdStream out(STDOUT_FILENO);
  FdStream err(STDERR_FILENO);
  FrontEnd frontEnd(kName, kName, kVersionText, argc > 0 ? argv[0] : kName);
  frontEnd.settings = publishSettings();
  frontEnd.action = run;
  frontEnd.out = &out;
  frontEnd.err = &err;

  std::optional<Error> error = frontEnd.run(std::vector<std::string>(argv, argv + argc));
  return error ? error->exitStatus() : 0;
}
