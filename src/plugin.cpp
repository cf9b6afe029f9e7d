#include "plugin.h"

#include <unistd.h>

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/path_lookup.h"

namespace {

// Runs one tool; on success logs "Output: " and everything it wrote.
std::optional<Error> runStep(const ToolCommand& command) {
  auto path = findProgram(command.program, environmentVariable("PATH"));
  // A tool that never started has no output, so the message starts ": ".
  if (!path) return Error(std::string(), path.error());
  auto run = runCaptured(*path, command.argumentVector(), command.environment);
  if (!run) return Error(std::string(), run.error());
  // The output is complete: the memory prepared ahead for it goes back.
  run->output.finish();
  if (!run->status.success()) return Error(std::move(run->output), Error(run->status.describe()));
  std::vector<std::string_view> message = run->output.pieces();
  message.insert(message.begin(), "Output: ");
  logMessage(STDERR_FILENO, message);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ToolCommand::argumentVector() const {
  std::vector<std::string> vector;
  vector.reserve(arguments.size() + 1);
  vector.push_back(program);
  vector.insert(vector.end(), arguments.begin(), arguments.end());
  return vector;
}

ToolCommand Plugin::buildCommand() const {
  ToolCommand command{.program = "python3", .arguments = {SetupFile}, .environment = {}};
  if (Distributions.empty()) {
    command.arguments.emplace_back("sdist");
  } else {
    command.arguments.insert(command.arguments.end(), Distributions.begin(), Distributions.end());
  }
  return command;
}

ToolCommand Plugin::uploadCommand() const {
  return ToolCommand{
      .program = "twine",
      .arguments = {"upload", "--repository-url", Repository, "--username", Username, "dist/*"},
      .environment = {{"TWINE_PASSWORD", Password}},
  };
}

std::optional<Error> Plugin::Exec() const {
  if (!SkipBuild) {
    if (auto error = runStep(buildCommand())) return error;
  }
  return runStep(uploadCommand());
}
