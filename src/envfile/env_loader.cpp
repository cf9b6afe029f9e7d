#include "envfile/env_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/error_description.h"
#include "platform/output.h"

// The loader is the one writer of the environment table.
extern char** environ;

namespace {

constexpr const char* kStartupEnvFile = ".env";

EnvFileError systemError(const std::string& path, int error) {
  return EnvFileError{Error(path, Error(describeErrno(error))), error == ENOENT};
}

// Reads from `fd` to its end. Returns 0 or the error number of a failed read.
int readAll(int fd, std::size_t sizeHint, std::string& contents) {
  contents.reserve(sizeHint + 1);
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    if (contents.capacity() - contents.size() < kChunk) contents.reserve(contents.capacity() * 2 + kChunk);
    std::size_t held = contents.size();
    std::size_t room = contents.capacity() - held;
    contents.resize(contents.capacity());
    ssize_t count = ::read(fd, contents.data() + held, room);
    contents.resize(held + (count > 0 ? static_cast<std::size_t>(count) : 0));
    if (count == 0) return 0;
    if (count < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

tl::expected<void, EnvFileError> loadEnvFile(const std::string& path) {
  // Non-blocking, so that a FIFO in place of the file cannot stall start-up.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return tl::unexpected(systemError(path, errno));

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return tl::unexpected(systemError(path, errno));
  // Only a regular file is read; a device, FIFO or socket could stream
  // forever. A directory is left to read(), which says "is a directory".
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return tl::unexpected(EnvFileError{Error(path, Error("not a regular file"))});
  }

  std::string contents;
  try {
    if (int error = readAll(file.get(), static_cast<std::size_t>(status.st_size), contents)) {
      return tl::unexpected(systemError(path, error));
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(systemError(path, ENOMEM));
  } catch (const std::length_error&) {
    return tl::unexpected(systemError(path, ENOMEM));
  }

  tl::expected<EnvEntries, EnvParseError> entries = parseEnvText(contents);
  if (int error = file.close()) return tl::unexpected(systemError(path, error));
  if (!entries) {
    return tl::unexpected(
        EnvFileError{Error(path + ":" + std::to_string(entries.error().line), Error(entries.error().reason))});
  }
  applyEnvEntries(*entries);
  return {};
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
bool appendToEnvironment(const std::vector<const EnvEntries::value_type*>& additions) {
  std::span<char* const> inherited = environmentEntries();
  std::size_t held = inherited.size();
  std::size_t textSize = 0;
  for (const auto* entry : additions) textSize += entry->first.size() + 1 + entry->second.size() + 1;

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
    text = std::copy(entry->first.begin(), entry->first.end(), text);
    *text++ = '=';
    text = std::copy(entry->second.begin(), entry->second.end(), text);
    *text++ = '\0';
  }
  *slot = nullptr;
  environ = table;
  return true;
}

}  // namespace

void applyEnvEntries(const EnvEntries& entries) {
  std::vector<const EnvEntries::value_type*> additions;
  {
    // The names held before anything is set: the text before the first `=`
    // of each environment entry, the whole entry if it has none.
    std::unordered_set<std::string_view> present;
    for (const char* entry : environmentEntries()) {
      std::string_view text(entry);
      present.insert(text.substr(0, text.find('=')));
    }
    for (const auto& entry : entries) {
      if (!present.contains(entry.first) && environmentCanHold(entry.first, entry.second)) {
        additions.push_back(&entry);
      }
    }
  }
  if (additions.empty() || appendToEnvironment(additions)) return;
  // Short of memory for all of them at once: each one that still fits.
  for (const auto* entry : additions) ::setenv(entry->first.c_str(), entry->second.c_str(), 1);
}

void loadStartupEnvFile() {
  tl::expected<void, EnvFileError> loaded = loadEnvFile(kStartupEnvFile);
  if (loaded || loaded.error().fileMissing) return;
  // The program's name is fixed here: this runs before the front end knows
  // anything.
  std::vector<std::string_view> line{"wendrake: "};
  for (std::string_view piece : loaded.error().error.messagePieces()) line.push_back(piece);
  line.emplace_back("\n");
  writeAll(STDERR_FILENO, line);
}
