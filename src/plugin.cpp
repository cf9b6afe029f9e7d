#include "plugin.h"

#include <unistd.h>

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/path_lookup.h"
#include "trusted_publishing/exchange_program.h"
#include "trusted_publishing/token_source.h"
#include "util/url_password.h"

namespace {

constexpr std::size_t kShortestSecret = 4;

// twine writes through a console library that wraps lines at the console's
// width, 80 columns when there is no terminal; a long line then arrives in
// pieces, and a password inside it (in a repository URL that twine prints)
// in pieces that masking cannot recognise. A width no line of twine's
// reaches keeps every line whole, whatever COLUMNS the step was given.
constexpr const char* kToolConsoleWidth = "10000";

// Runs one tool, looked up on `searchPath`; on success logs "Output: " and
// everything it wrote, with the `secrets` masked.
Result<void> runStep(const ToolCommand& command, const std::optional<std::string>& searchPath,
                     const std::vector<std::string_view>& secrets) {
  auto path = findProgram(command.program, searchPath);
  // A tool that never started has no output, so the message starts ": ".
  if (!path) return tl::unexpected(Error(std::string(), path.error()));
  auto run = runCaptured(*path, command.argumentVector(), command.environment);
  if (!run) return tl::unexpected(Error(std::string(), run.error()));
  // The output is complete: the memory prepared ahead for it goes back.
  run->output.finish();
  if (!run->status.success()) return tl::unexpected(Error(std::move(run->output), Error(run->status.describe())));
  std::vector<std::string_view> message = run->output.pieces();
  message.insert(message.begin(), "Output: ");
  // A log that cannot be written (a file at its size limit, a closed pipe)
  // does not fail a step that succeeded.
  logMessage(STDERR_FILENO, message, secrets);
  return {};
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

ToolCommand Plugin::uploadCommand(const std::string& password) const {
  return ToolCommand{
      .program = "twine",
      .arguments = {"upload", "--repository-url", Repository, "--username", Username, "dist/*"},
      .environment = {{"TWINE_PASSWORD", password}, {"COLUMNS", kToolConsoleWidth}},
  };
}

Result<void> Plugin::Exec() {
  std::optional<TokenSource> tokenSource;
  if (asksForTrustedPublishing(Username, Password, Repository)) tokenSource = offeredTokenSource(environmentEntries());
  if (tokenSource) ExchangeSecrets = tokenSourceSecrets(*tokenSource, environmentEntries());
  // Read once: both tools are looked up on the same search path.
  std::optional<std::string> searchPath = environmentVariable("PATH");
  if (!SkipBuild) {
    if (Result<void> built = runStep(buildCommand(), searchPath, secrets()); !built) return built;
  }
  if (!tokenSource) return runStep(uploadCommand(), searchPath, secrets());
  // Minted only now, so that the build tool never sees it.
  Result<std::string> token = exchangeToken(*tokenSource, Repository, ExchangeSecrets);
  if (!token) return tl::unexpected(Error(std::string(), token.error()));
  return runStep(uploadCommand(*token), searchPath, secrets());
}

std::vector<std::string_view> Plugin::secrets() const {
  std::vector<std::string_view> found;
  for (std::string_view secret : {std::string_view(Password), urlPassword(Repository)}) {
    if (secret.size() >= kShortestSecret) found.push_back(secret);
  }
  for (const std::string& secret : ExchangeSecrets) {
    if (secret.size() >= kShortestSecret) found.emplace_back(secret);
  }
  return found;
}
