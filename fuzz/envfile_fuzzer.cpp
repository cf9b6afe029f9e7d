// Feeds arbitrary bytes to the .env parser and checks what must hold for any
// file: no crash or undefined behaviour, an error names a line of the file,
// and no separator or line feed ever ends up inside a key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "envfile/env_parser.h"

namespace {

// References can make values grow by a factor per line (a line of `$A$A...`
// after a long `A`), so a few kilobytes of input can ask for terabytes. The
// parser answers that with an error once memory runs out; the fuzzer would
// report the attempt as an out-of-memory crash first. Inputs whose values
// could outgrow this bound are therefore skipped: each line's value is at
// most its length plus, for every `$`, the largest value so far.
constexpr std::size_t kValueBudget = std::size_t{64} << 20;

bool valuesStayWithinBudget(std::string_view contents) {
  std::size_t largest = 0;
  std::size_t total = 0;
  while (!contents.empty()) {
    std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (line.size() > kValueBudget) return false;
    std::size_t dollars = 0;
    for (char c : line) dollars += c == '$';
    if (dollars != 0 && largest > (kValueBudget - line.size()) / dollars) return false;
    std::size_t bound = line.size() + dollars * largest;
    if (bound > largest) largest = bound;
    total += bound;
    if (total > kValueBudget) return false;
  }
  return true;
}

std::size_t countLines(std::string_view contents) {
  std::size_t lines = 0;
  for (char c : contents) lines += c == '\n';
  return lines + (!contents.empty() && contents.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view contents(reinterpret_cast<const char*>(data), size);
  if (!valuesStayWithinBudget(contents)) return -1;  // keep such inputs out of the corpus

  tl::expected<EnvEntries, EnvParseError> parsed = parseEnvText(contents);
  if (!parsed) {
    if (parsed.error().line == 0 || parsed.error().line > countLines(contents)) std::abort();
    if (parsed.error().reason.empty()) std::abort();
    return 0;
  }
  for (const auto& [key, value] : *parsed) {
    // A key is text before the first `=` or `:` of its line; no line feed
    // can reach it either.
    if (key.find_first_of("=:\n") != std::string_view::npos) std::abort();
    (void)value;
  }
  return 0;
}
