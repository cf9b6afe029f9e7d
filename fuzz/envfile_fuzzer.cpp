// Feeds arbitrary bytes to the .env parser and checks what must hold for any
// file: no crash or undefined behaviour, and the same result as a plain
// model of the rules (tests/envfile/env_model.h) that has no look-ahead, no
// flat index and no gathering of pieces: the same entries in the same
// order, or the same failing line and reason.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/envfile/env_model.h"
#include "envfile/env_parser.h"

namespace {

// References can make values grow by a factor per line (a line of `$A$A...`
// after a long `A`), up to the longest value an entry may have. Inputs
// whose values could outgrow this bound in total are skipped, so that a
// run is never stopped for its memory: each line's value is at most its
// length plus, for every `$`, the largest value so far, and never more than
// an entry may hold.
constexpr std::size_t kValueBudget = std::size_t{64} << 20;

bool valuesStayWithinBudget(std::string_view contents) {
  std::size_t largest = 0;
  std::size_t total = 0;
  while (!contents.empty()) {
    std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    std::size_t dollars = 0;
    for (char c : line) dollars += c == '$';
    std::size_t bound = line.size() + dollars * largest;
    if (bound > kMaxEnvEntryBytes) bound = kMaxEnvEntryBytes;
    if (bound > largest) largest = bound;
    total += bound;
    if (total > kValueBudget) return false;
  }
  return true;
}

[[noreturn]] void disagree(const std::string& what, const std::string& fast, const std::string& model) {
  std::fprintf(stderr, "parser and model disagree on %s:\n  parser: %s\n  model:  %s\n", what.c_str(), fast.c_str(),
               model.c_str());
  std::abort();
}

std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      result += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      result += escaped;
    }
  }
  return result + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view contents(reinterpret_cast<const char*>(data), size);
  if (!valuesStayWithinBudget(contents)) return -1;  // keep such inputs out of the corpus

  tl::expected<EnvEntries, Error> parsed = parseEnvText(contents, "f");
  envModel::Result model = envModel::parse(contents);

  if (!parsed || model.failedLine != 0) {
    std::string fast = parsed ? "success" : parsed.error().message();
    std::string expected = model.failedLine == 0 ? "success" : "f:" + std::to_string(model.failedLine) + ": " + model.reason;
    if (fast != expected) disagree("the failure", fast, expected);
    return 0;
  }
  if (parsed->size() != model.entries.size()) {
    disagree("the number of entries", std::to_string(parsed->size()), std::to_string(model.entries.size()));
  }
  std::size_t at = 0;
  for (const auto& [key, value] : *parsed) {
    const auto& [modelKey, modelValue] = model.entries[at++];
    if (key != modelKey) disagree("a key", quoted(key), quoted(modelKey));
    if (value != modelValue) disagree("the value of " + quoted(key), quoted(value), quoted(modelValue));
    // The index must find what the walk through the entries shows.
    const std::string* found = parsed->valueOf(key);
    if (found == nullptr || *found != value) disagree("a lookup of " + quoted(key), "missing", quoted(value));
  }
  return 0;
}
