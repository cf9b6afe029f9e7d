#include "trusted_publishing/exchange_program.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/helper_program.h"
#include "platform/own_executable.h"

namespace {

constexpr std::string_view kProgramName = "wendrake-token-exchange";

// One record of the program's output, "NAME VALUE\n"; the error record runs
// to the end.
struct Record {
  std::string_view name;
  std::string_view value;
};

std::vector<Record> recordsOf(std::string_view output) {
  std::vector<Record> records;
  while (!output.empty()) {
    std::size_t space = output.find(' ');
    if (space == std::string_view::npos) break;
    Record record{output.substr(0, space), {}};
    output.remove_prefix(space + 1);
    std::size_t end = record.name == "error" ? output.size() : output.find('\n');
    if (end == std::string_view::npos) end = output.size();
    record.value = output.substr(0, end);
    if (record.name == "error" && record.value.ends_with('\n')) record.value.remove_suffix(1);
    records.push_back(record);
    output.remove_prefix(std::min(output.size(), end + 1));
  }
  return records;
}

}  // namespace

std::string exchangeProgramPath() {
  std::string beside;
  if (std::optional<std::string> directory = ownExecutableDirectory()) {
    // The directory is the real one (links resolved), so each leading ".."
    // can be taken away by the letters alone.
    std::string base = *directory;
    std::string_view relative = WENDRAKE_EXCHANGE_RELATIVE_DIR;
    while (relative.starts_with("../") && !base.empty()) {
      std::size_t slash = base.rfind('/');
      base.erase(slash == std::string::npos ? 0 : slash);
      relative.remove_prefix(3);
    }
    beside = base + "/" + std::string(relative) + "/" + std::string(kProgramName);
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return WENDRAKE_EXCHANGE_INSTALL_DIR "/" + std::string(kProgramName);
}

Result<std::string> exchangeToken(TokenSource source, const std::string& repository,
                                  std::vector<std::string>& secrets) {
  std::string path = exchangeProgramPath();
  auto run = runHelperProgram(path, {std::string(kProgramName), std::string(tokenSourceName(source)), repository});
  if (!run) return tl::unexpected(Error("trusted publishing", run.error()));
  std::optional<std::string> token;
  std::optional<std::string> failure;
  for (const Record& record : recordsOf(run->output)) {
    if (record.name == "ci-token" || record.name == "token") secrets.emplace_back(record.value);
    if (record.name == "token") token = std::string(record.value);
    if (record.name == "error") failure = std::string(record.value);
  }
  if (run->status.success() && token && !token->empty()) return *token;
  if (failure && !failure->empty()) return tl::unexpected(Error(*failure));
  return tl::unexpected(Error("trusted publishing: " + path, Error(run->status.describe())));
}
