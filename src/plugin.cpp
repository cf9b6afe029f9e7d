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
// width (COLUMNS, else 80) and pads its log lines to it. A password in a
// wrapped repository URL arrives in pieces that masking cannot recognise,
// so only then does twine get a console just wide enough for its lines
// that hold the URL. The most twine puts before it on one line is
// "ERROR    HTTPError: 511 Network Authentication Required from " (61
// columns), and the URL may gain a "/" (requests gives an empty path one).
constexpr std::size_t kToolConsoleMargin = 64;

// Runs one tool, looked up on `searchPath`; on success logs "Output: " and
// everything it wrote, with the `secrets` masked.
tl::expected<void, RunFailure> runStep(const ToolCommand& command, const std::optional<std::string>& searchPath,
                     const std::vector<std::string_view>& secrets) {
  auto path = findProgram(command.program, searchPath);
  // A tool that never started has no output, so the message starts ": ".
  if (!path) return tl::unexpected(RunFailure{CaptureBuffer(), path.error()});
  auto run = runCaptured(*path, command.argumentVector(), command.environment);
  if (!run) return tl::unexpected(RunFailure{CaptureBuffer(), run.error()});
  if (!run->status.success()) {
    return tl::unexpected(RunFailure{std::move(run->output), Error(run->status.describe())});
  }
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
  ToolCommand command{
      .program = "twine",
      .arguments = {"upload", "--repository-url", Repository, "--username", Username, "dist/*"},
      .environment = {{"TWINE_PASSWORD", password}},
  };
  if (std::optional<std::size_t> width = toolConsoleWidth(Repository)) {
    command.environment.emplace_back("COLUMNS", std::to_string(*width));
  }
  return command;
}

std::optional<std::size_t> toolConsoleWidth(std::string_view repository) {
  if (urlPassword(repository).size() < kShortestSecret) return std::nullopt;
  return repository.size() + kToolConsoleMargin;
}

std::vector<std::string_view> RunFailure::messagePieces() const {
  std::vector<std::string_view> pieces = output.pieces();
  pieces.emplace_back(": ");
  std::vector<std::string_view> why = reason.messagePieces();
  pieces.insert(pieces.end(), why.begin(), why.end());
  return pieces;
}

std::string RunFailure::message() const {
  std::string text;
  for (std::string_view piece : messagePieces()) text.append(piece);
  return text;
}

tl::expected<void, RunFailure> Plugin::Exec() {
  std::optional<TokenSource> tokenSource;
  if (asksForTrustedPublishing(Username, Password, Repository)) tokenSource = offeredTokenSource(environmentEntries());
  if (tokenSource) ExchangeSecrets = tokenSourceSecrets(*tokenSource, environmentEntries());
  // Read once: both tools are looked up on the same search path.
  std::optional<std::string> searchPath = environmentVariable("PATH");
  if (!SkipBuild) {
    if (auto built = runStep(buildCommand(), searchPath, secrets()); !built) return built;
  }
  if (!tokenSource) return runStep(uploadCommand(), searchPath, secrets());
  // Minted only now, so that the build tool never sees it.
  Result<std::string> token = exchangeToken(*tokenSource, Repository, ExchangeSecrets);
  if (!token) return tl::unexpected(RunFailure{CaptureBuffer(), token.error()});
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
