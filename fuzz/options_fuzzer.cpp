// Fuzzes option parsing and normalising over the program's own option
// table. The input is an argument vector whose words are separated by NUL
// bytes; it is parsed against a fixed environment, and the result is
// checked against properties every parse must keep.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/builtin_options.h"
#include "frontend/normalizer.h"
#include "frontend/option_set.h"
#include "frontend/parser.h"
#include "frontend/registration.h"
#include "frontend/settings.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "options_fuzzer: violated: %s\n", what);
  std::abort();
}

std::vector<std::string> splitWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t at = 0; at < size; ++at) {
    if (data[at] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[at]);
    }
  }
  return words;
}

// A CI-like environment: an empty first credential variable, a fallback
// one, a list with blanks and a boolean in one of its accepted forms.
std::optional<std::string> fixedEnvironment(const std::string& name) {
  static const std::map<std::string, std::string> variables = {
      {"PLUGIN_USERNAME", ""},
      {"PYPI_USERNAME", "ci-user"},
      {"PYPI_PASSWORD", "s3cret"},
      {"PLUGIN_DISTRIBUTIONS", " sdist , bdist_wheel,"},
      {"PLUGIN_SKIP_BUILD", "False"},
  };
  auto found = variables.find(name);
  if (found == variables.end()) return std::nullopt;
  return found->second;
}

bool isBooleanText(const std::string& text) { return text == "true" || text == "false"; }

// The remaining words are what the parser did not take: always a suffix of
// the words it was given.
bool isSuffix(const std::vector<std::string>& suffix, const std::vector<std::string>& words) {
  if (suffix.size() > words.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), words.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = splitWords(data, size);

  std::vector<SettingSpec> settings = publishSettings();
  settings.push_back(helpOption());
  settings.push_back(versionOption());

  auto registered = registerSettings(settings, fixedEnvironment);
  require(registered.has_value(), "the fixed environment registers");
  OptionSet options = std::move(*registered);

  Result<void> parsed = parseWords(options, words);
  Result<void> normalized = normalizeOptions(options, settings);

  const std::vector<std::string>& remaining = options.remaining();
  require(isSuffix(remaining, words), "remaining words are a suffix of the input");
  if (!parsed) require(!parsed.error().message().empty(), "a parse failure has a message");
  if (!normalized) {
    require(normalized.error().message().rfind("Cannot use two forms of the same flag: ", 0) == 0,
            "a normalising failure names two forms");
  }

  if (parsed) {
    // Parsing stopped at the end, after "--", or at a positional word.
    if (!remaining.empty()) {
      const std::string& first = remaining.front();
      bool positional = first.size() < 2 || first[0] != '-';
      bool afterSeparator =
          remaining.size() < words.size() && words[words.size() - remaining.size() - 1] == "--";
      require(positional || afterSeparator, "parsing stops only at a positional word or after \"--\"");
    }
  }

  // Every registered name reads back; booleans keep a text form.
  for (const SettingSpec& spec : settings) {
    for (const std::string& name : spec.nameList()) {
      const OptionSet::Entry* entry = options.find(name);
      require(entry != nullptr, "every name is registered");
      require(entry->kind == spec.kind, "an entry keeps its definition's kind");
      if (spec.kind == SettingKind::kBoolean) require(isBooleanText(entry->value), "a boolean holds true or false");
      (void)options.text(name);
      (void)options.list(name);
      (void)options.boolean(name);
    }
  }

  // After a successful normalisation the forms of one option agree.
  if (normalized) {
    for (const char* pair : {"help", "version"}) {
      std::string longName = pair;
      std::string shortName(1, pair[0]);
      require(options.text(longName) == options.text(shortName), "two forms of one option agree");
      require(options.wasGiven(longName) == options.wasGiven(shortName), "two forms are given together");
    }
  }

  // The list keeps the environment's entries first, then each given value.
  std::vector<std::string> distributions = options.list("distributions");
  require(distributions.size() >= 3, "the environment's list entries stay");
  require(distributions[0] == "sdist" && distributions[1] == "bdist_wheel" && distributions[2].empty(),
          "the environment's list is split and trimmed");
  return 0;
}
