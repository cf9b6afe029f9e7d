#include "envfile/env_loader.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

#include "envfile/env_parser.h"
#include "platform/environment.h"
#include "platform/file_reader.h"
#include "platform/output.h"

// The loader is the one writer of the environment table.
extern char** environ;

namespace {

// Larger than any real list of variables; reading more would only let the
// file decide how much memory the step takes before a tool runs.
constexpr std::size_t kLargestEnvFile = std::size_t{64} << 20;

}  // namespace

tl::expected<void, Error> loadEnvFile(const std::string& path) {
  // Allocation failure anywhere in reading, parsing or applying ends here,
  // and only here: each step allocates through the standard library, which
  // throws std::bad_alloc, and none of them changes the environment before
  // its last allocation has succeeded, so the file stays all or nothing.
  try {
    tl::expected<std::optional<std::string>, Error> contents = readRegularFile(path, kLargestEnvFile);
    if (!contents) return tl::unexpected(Error(path, std::move(contents.error())));
    if (!*contents) return {};
    tl::expected<EnvEntries, Error> entries = parseEnvText(**contents, path);
    if (!entries) return tl::unexpected(std::move(entries.error()));
    applyEnvEntries(*entries);
    return {};
  } catch (const std::bad_alloc&) {
    return tl::unexpected(Error(path, Error("cannot allocate memory")));
  }
}

namespace {

bool environmentCanHold(const std::string& key, const std::string& value) {
  return !key.empty() && key.find_first_of(std::string_view("=\0", 2)) == std::string::npos &&
         value.find('\0') == std::string::npos;
}

// Keeps every block handed to the environment reachable for good, also
// after a later setenv has moved the environment to a table of its own.
void keepForever(void* block) {
  static auto* kept = new std::vector<void*>();
  kept->push_back(block);
}

// Puts the new entries into the environment in one step: a new table of the
// old entries followed by the new ones. setenv looks through the whole
// environment for every variable it sets, so a file of n new variables
// would cost n * n steps that way: a million new variables took half an
// hour.
// The table and its texts are never freed: the environment may refer to them
// until the process ends. Returns false, having set nothing, when there is
// no memory for them.
bool appendToEnvironment(const std::vector<const EnvEntry*>& additions) {
  std::span<char* const> inherited = environmentEntries();
  std::size_t held = inherited.size();
  std::size_t textSize = 0;
  for (const auto* entry : additions) textSize += entry->key.size() + 1 + entry->value.size() + 1;

  char** table = new (std::nothrow) char*[held + additions.size() + 1];
  if (table == nullptr) return false;
  char* text = new (std::nothrow) char[textSize];
  if (text == nullptr) {
    delete[] table;
    return false;
  }
  keepForever(table);
  keepForever(text);
  std::copy(inherited.begin(), inherited.end(), table);
  char** slot = table + held;
  for (const auto* entry : additions) {
    *slot++ = text;
    text = std::copy(entry->key.begin(), entry->key.end(), text);
    *text++ = '=';
    text = std::copy(entry->value.begin(), entry->value.end(), text);
    *text++ = '\0';
  }
  *slot = nullptr;
  environ = table;
  return true;
}

}  // namespace

void applyEnvEntries(const EnvEntries& entries) {
  std::vector<const EnvEntry*> additions;
  {
    // The names held before anything is set: the text before the first `=`
    // of each environment entry, the whole entry if it has none.
    std::unordered_set<std::string_view> present;
    for (const char* entry : environmentEntries()) {
      std::string_view text(entry);
      present.insert(text.substr(0, text.find('=')));
    }
    for (const auto& entry : entries) {
      if (!present.contains(entry.key) && environmentCanHold(entry.key, entry.value)) {
        additions.push_back(&entry);
      }
    }
  }
  if (additions.empty() || appendToEnvironment(additions)) return;
  // Short of memory for all of them at once: each one that still fits.
  for (const auto* entry : additions) ::setenv(entry->key.c_str(), entry->value.c_str(), 1);
}

void loadStartupEnvFile() {
  // Relative, so the file in the directory the program started in.
  constexpr const char* kStartupEnvFile = ".env";
  tl::expected<void, Error> loaded = loadEnvFile(kStartupEnvFile);
  if (loaded) return;
  // The program's name is fixed here: this runs before the front end knows
  // anything.
  std::vector<std::string_view> line{"wendrake: "};
  for (std::string_view piece : loaded.error().messagePieces()) line.push_back(piece);
  line.emplace_back("\n");
  writeAll(STDERR_FILENO, line);
}
