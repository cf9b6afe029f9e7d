// wendrake: publishes a Python project from a CI step. It builds the
// project's archives with python3 (unless told to skip) and uploads them
// with twine.

#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "envfile/env_loader.h"
#include "frontend/front_end.h"
#include "frontend/settings.h"
#include "platform/environment.h"
#include "platform/output.h"
#include "platform/signal_state.h"
#include "plugin.h"
#include "util/secret_mask.h"
#include "version.h"

namespace {

constexpr const char* kName = "wendrake";

// The front end's streams, on the program's descriptors.
class FdStream : public Stream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override { return writeAll(fd_, bytes).has_value(); }

 private:
  int fd_;
};

// Writes the error line of a failed run from the pieces as the masking
// hands them on, so a large tool output is neither copied nor listed
// again. A function of its own, so that its writer's batch (16 KiB) is on
// the stack only now, not all through the run: under a stack limit of
// 32 KiB the run's own log writer did not fit beside it.
[[gnu::noinline]] void writeErrorLine(const RunFailure& failure, const std::vector<std::string_view>& secrets) {
  PieceWriter line(STDOUT_FILENO);
  maskSecrets(failure.messagePieces(), secrets, [&line](std::string_view piece) { line.add(piece); });
  line.add("\n");
  (void)line.finish();
}

// The run action: one publish run from the resolved settings. A failed run
// is reported here, by one line on standard output.
Result<void> run(const OptionSet& options) {
  Plugin plugin = pluginFrom(options);
  auto published = plugin.Exec();
  if (published) return {};
  writeErrorLine(published.error(), plugin.secrets());
  return tl::unexpected(std::move(published.error().reason));
}

// The exit status of each way a run can end. This is the one place that
// decides an exit status.
int exitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return 0;
    case Outcome::kActionFailed:
      return 1;
    case Outcome::kUsageError:
    case Outcome::kBadEnvironmentValue:
      return 2;
    case Outcome::kUnknownHelpTopic:
      return 3;
  }
  return 1;  // not reached: every outcome is handled above
}

}  // namespace

int main(int argc, char** argv) {
  ensureStandardDescriptors();
  // A closed output pipe or a file size limit (ulimit -f) gives a failed
  // write, not a killed step, and a publish that succeeded still ends with
  // status 0. SIGTERM, SIGINT, SIGHUP and SIGQUIT cancel the step: at once
  // with status 128 plus the signal's number, or, while a tool runs, by
  // passing the signal on to the tool and reporting it as failed once it
  // has ended. The tools start with default dispositions again.
  installSignalHandling();

  loadStartupEnvFile();

  FdStream out(STDOUT_FILENO);
  FdStream err(STDERR_FILENO);
  FrontEnd frontEnd(kName, kName, kVersionText, argc > 0 ? argv[0] : kName);
  frontEnd.settings = publishSettings();
  frontEnd.action = run;
  frontEnd.out = &out;
  frontEnd.err = &err;
  frontEnd.environment = environmentVariable;

  return exitStatusOf(frontEnd.run(std::vector<std::string>(argv, argv + argc)));
}
