#include "envfile/env_loader.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"
#include "support/files.h"
#include "support/sanitizer.h"
#include "support/scoped_environment.h"
#include "support/temporary_directory.h"
#include "support/working_directory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Names no real environment holds, so the tests own them.
constexpr const char* kA = "WENDRAKE_ENVTEST_A";
constexpr const char* kB = "WENDRAKE_ENVTEST_B";
constexpr const char* kC = "WENDRAKE_ENVTEST_C";

// Sets or clears the test's variables for one case and puts the previous
// state back afterwards, also for names the case's file set.
struct TestVariables : ScopedEnvironment {
  explicit TestVariables(const Values& values) : ScopedEnvironment(values, {kA, kB, kC}) {}
};

struct PrecedenceCase {
  const char* description;
  std::map<std::string, std::optional<std::string>> before;
  std::string file;
  std::map<std::string, std::optional<std::string>> after;
};

TEST(EnvLoading, SetsOnlyVariablesTheEnvironmentDoesNotHold) {
  const PrecedenceCase cases[] = {
      {"absent variables are set",
       {{kA, std::nullopt}, {kB, std::nullopt}},
       "WENDRAKE_ENVTEST_A=1\nWENDRAKE_ENVTEST_B=\"two words\"\n",
       {{kA, "1"}, {kB, "two words"}}},
      {"a set variable keeps its value, a later line sees the file's value",
       {{kA, "env"}, {kB, std::nullopt}},
       "WENDRAKE_ENVTEST_A=file\nWENDRAKE_ENVTEST_B=$WENDRAKE_ENVTEST_A\n",
       {{kA, "env"}, {kB, "file"}}},
      {"a variable set to the empty text counts as set",
       {{kA, ""}, {kB, std::nullopt}},
       "WENDRAKE_ENVTEST_A=file\nWENDRAKE_ENVTEST_B=x\n",
       {{kA, ""}, {kB, "x"}}},
      {"a reference to a variable only the environment holds is empty",
       {{kA, "env"}, {kB, std::nullopt}},
       "WENDRAKE_ENVTEST_B=[$WENDRAKE_ENVTEST_A]\n",
       {{kA, "env"}, {kB, "[]"}}},
      {"an empty value is set as the empty text",
       {{kA, std::nullopt}},
       "WENDRAKE_ENVTEST_A=\n",
       {{kA, ""}}},
      {"the latest of duplicate lines is set",
       {{kA, std::nullopt}, {kB, std::nullopt}},
       "WENDRAKE_ENVTEST_A=1\nWENDRAKE_ENVTEST_B=$WENDRAKE_ENVTEST_A\nWENDRAKE_ENVTEST_A=2\n",
       {{kA, "2"}, {kB, "1"}}},
  };
  for (const PrecedenceCase& c : cases) {
    TemporaryDirectory directory;
    TestVariables environment(c.before);
    auto loaded = loadEnvFile(directory.file("env", c.file));
    ASSERT_TRUE(loaded) << c.description << ": " << loaded.error().message();
    for (const auto& [name, value] : c.after) EXPECT_EQ(environmentVariable(name), value) << c.description << ": " << name;
  }
}

TEST(EnvLoading, SkipsEntriesTheEnvironmentRefusesAndAppliesTheOthers) {
  TemporaryDirectory directory;
  TestVariables environment({{kA, std::nullopt}, {kB, std::nullopt}, {kC, std::nullopt}});
  const std::string file =
      "=empty name\n"
      "export=also empty\n"
      ": x\n"
      "WENDRAKE_ENVTEST_A=a\0b\n"
      "WENDRAKE_ENVTEST_C\0X=1\n"
      "WENDRAKE_ENVTEST_B=kept\n"s;
  auto loaded = loadEnvFile(directory.file("env", file));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(environmentVariable(kA), std::nullopt);
  EXPECT_EQ(environmentVariable(kC), std::nullopt);
  EXPECT_EQ(environmentVariable(kB), "kept");
}

TEST(EnvLoading, ApplyingSkipsNamesHoldingAnEqualsSign) {
  TestVariables environment({{kA, std::nullopt}, {kB, std::nullopt}});
  applyEnvEntries({{"WENDRAKE_ENVTEST_A=x", "1"}, {kB, "2"}});
  EXPECT_EQ(environmentVariable(kA), std::nullopt);
  EXPECT_EQ(environmentVariable(kB), "2");
}

struct FailureCase {
  const char* description;
  std::string file;
  std::string messageAfterPath;
};

TEST(EnvLoading, AppliesNothingFromAFileThatDoesNotParse) {
  const FailureCase cases[] = {
      {"a bad last line", "WENDRAKE_ENVTEST_A=1\nWENDRAKE_ENVTEST_B=2\nWENDRAKE_ENVTEST_C\n",
       ":3: Can't separate key from value"},
      {"a line that is too long", "WENDRAKE_ENVTEST_A=1\n# " + std::string(65534, 'x') + "\n",
       ":2: line longer than 65535 bytes"},
  };
  for (const FailureCase& c : cases) {
    TemporaryDirectory directory;
    TestVariables environment({{kA, std::nullopt}, {kB, std::nullopt}, {kC, std::nullopt}});
    std::string path = directory.file("env", c.file);
    auto loaded = loadEnvFile(path);
    ASSERT_FALSE(loaded) << c.description;
    EXPECT_EQ(loaded.error().message(), path + c.messageAfterPath) << c.description;
    EXPECT_EQ(environmentVariable(kA), std::nullopt) << c.description;
    EXPECT_EQ(environmentVariable(kB), std::nullopt) << c.description;
  }
}

TEST(EnvLoading, TellsAMissingFileFromOneThatCannotBeRead) {
  TemporaryDirectory directory;
  const std::string fifo = directory.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct ReadCase {
    const char* description;
    std::string path;
    std::optional<std::string> reason;  // none: there is nothing to load, which is no failure
  };
  const ReadCase cases[] = {
      {"a missing file", directory.path() + "/absent", std::nullopt},
      {"a missing directory on the way", directory.path() + "/absent/env", std::nullopt},
      {"a directory", directory.path(), "is a directory"},
      {"a FIFO, which must not block", fifo, "not a regular file"},
      {"a path through a file", directory.file("plain", "A=1\n") + "/x", "not a directory"},
  };
  for (const ReadCase& c : cases) {
    auto loaded = loadEnvFile(c.path);
    if (!c.reason) {
      EXPECT_TRUE(loaded) << c.description << ": " << loaded.error().message();
      continue;
    }
    ASSERT_FALSE(loaded) << c.description;
    EXPECT_EQ(loaded.error().message(), c.path + ": " + *c.reason) << c.description;
  }
}

// A file of `size` bytes that starts with `start` and holds no more blocks
// on disk than that.
std::string sparseFile(const TemporaryDirectory& directory, const std::string& name, const std::string& start,
                       off_t size) {
  std::string path = directory.file(name, start);
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// However large the file, at most 64 MiB and a byte of it are read: a file
// that size is parsed as any other, a larger one is refused before any
// parsing. Read whole, the 10 GiB file took a minute and 20 GB.
TEST(EnvLoading, AFileLargerThan64MiBIsRefusedWithoutReadingIt) {
  TemporaryDirectory directory;
  TestVariables environment({{kA, std::nullopt}});
  constexpr off_t kMiB = off_t{1} << 20;
  struct SizeCase {
    const char* description;
    off_t size;
    std::string reason;
  };
  const SizeCase cases[] = {
      {"exactly 64 MiB: parsed, its second line of zeros too long", 64 * kMiB, ":2: line longer than 65535 bytes"},
      {"64 MiB and one byte", 64 * kMiB + 1, ": larger than 64 MiB"},
      {"10 GiB", 10240 * kMiB, ": larger than 64 MiB"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.description);
    std::string path = sparseFile(directory, "env", "WENDRAKE_ENVTEST_A=1\n", c.size);
    auto loaded = loadEnvFile(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), path + c.reason);
    EXPECT_EQ(environmentVariable(kA), std::nullopt);
  }
}

// With every descriptor in use the file cannot be opened, and that is
// reported for a file that is there; a missing file stays silent.
TEST(EnvLoading, WithNoDescriptorLeftOnlyAFileThatIsThereIsReported) {
  // Their checks of memory open a pipe, and take memory they cannot check
  // for bad.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  TemporaryDirectory directory;
  const std::string present = directory.file("env", "WENDRAKE_ENVTEST_A=1\n");
  const std::string absent = directory.path() + "/absent";
  std::vector<int> taken;
  for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  auto fromAbsent = loadEnvFile(absent);
  auto fromPresent = loadEnvFile(present);
  for (int fd : taken) ::close(fd);
  EXPECT_TRUE(fromAbsent) << fromAbsent.error().message();
  ASSERT_FALSE(fromPresent);
  EXPECT_EQ(fromPresent.error().message(), present + ": too many open files");
}

// Loading is the one place that handles running out of memory for the
// file: in a child process whose address space is capped, a file whose
// values need far more than the cap fails with an error and sets nothing.
TEST(EnvLoading, AFileThatDoesNotFitInMemoryIsNotLoaded) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap";
  TemporaryDirectory directory;
  TestVariables environment({{kA, std::nullopt}});
  // 2,000 values of 120,000 bytes each: 240 MB from a file of 200 KB.
  std::string file = "WENDRAKE_ENVTEST_A=1\nX=" + std::string(60000, 'x') + "\n";
  for (int i = 0; i < 2000; ++i) file += "V" + std::to_string(i) + "=$X$X\n";
  const std::string path = directory.file("env", file);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit cap{};
    ::getrlimit(RLIMIT_AS, &cap);
    // What the process maps now, plus 64 MiB.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    cap.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (std::size_t{64} << 20);
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    // Nothing may leave the child's frame: the test runner's own code must
    // not go on running in it.
    try {
      auto loaded = loadEnvFile(path);
      bool right = !loaded && loaded.error().message() == path + ": cannot allocate memory" &&
                   std::getenv(kA) == nullptr;
      ::_exit(right ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the load did not fail as out of memory, or set something; "
                                        "3: running out of memory escaped from the load";
}

// Runs loadStartupEnvFile in `directory` with standard error going to a
// file, and returns what it wrote there.
std::string startupWarning(const std::string& directory) {
  const std::string captured = directory + "/stderr";
  {
    WorkingDirectory inDirectory(directory);
    int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    loadStartupEnvFile();
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
  }
  std::string text = readWholeFile(captured);
  fs::remove(captured);
  return text;
}

TEST(StartupEnvLoading, WarnsOnceAboutAFileItCannotUseAndIsSilentWithoutOne) {
  struct StartupCase {
    const char* description;
    std::optional<std::string> file;
    std::string warning;
  };
  const StartupCase cases[] = {
      {"no file", std::nullopt, ""},
      {"a good file", "WENDRAKE_ENVTEST_A=1\n", ""},
      {"an empty file", "", ""},
      {"a line without separator", "WENDRAKE_ENVTEST_A=1\n# c\nBROKEN\n",
       "wendrake: .env:3: Can't separate key from value\n"},
      {"a line that is too long", "\n\n\n\n\n\nK=" + std::string(65534, 'v') + "\n",
       "wendrake: .env:7: line longer than 65535 bytes\n"},
  };
  for (const StartupCase& c : cases) {
    TemporaryDirectory directory;
    TestVariables environment({{kA, std::nullopt}});
    if (c.file) directory.file(".env", *c.file);
    EXPECT_EQ(startupWarning(directory.path()), c.warning) << c.description;
    bool applied = c.file && c.warning.empty() && !c.file->empty();
    EXPECT_EQ(environmentVariable(kA), applied ? std::optional<std::string>("1") : std::nullopt) << c.description;
  }
}

TEST(StartupEnvLoading, WarnsAboutADirectoryInPlaceOfTheFile) {
  TemporaryDirectory directory;
  fs::create_directory(directory.path() + "/.env");
  EXPECT_EQ(startupWarning(directory.path()), "wendrake: .env: is a directory\n");
}

// Puts back the environment table as it was, dropping every variable added
// since, however many. The restored table is kept for good, as the
// environment refers to it from then on; the texts it points to are never
// freed by the C library either.
class SavedEnvironmentTable {
 public:
  SavedEnvironmentTable() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries_.push_back(*entry);
    entries_.push_back(nullptr);
  }
  ~SavedEnvironmentTable() {
    static auto* restored = new std::deque<std::vector<char*>>();
    restored->push_back(entries_);
    environ = restored->back().data();
  }
  SavedEnvironmentTable(const SavedEnvironmentTable&) = delete;
  SavedEnvironmentTable& operator=(const SavedEnvironmentTable&) = delete;

 private:
  std::vector<char*> entries_;
};

// Applying a file of many new variables puts them all in place at once;
// the environment stays usable by getenv, setenv and unsetenv afterwards.
TEST(EnvLoading, AppliesAHundredThousandNewVariablesAndKeepsTheEnvironmentUsable) {
  SavedEnvironmentTable table;
  TestVariables environment({{kA, "from the environment"}, {kB, std::nullopt}});
  constexpr int kCount = 100000;
  EnvEntries entries;
  for (int i = 0; i < kCount; ++i) entries.add("WENDRAKE_ENVTEST_MANY_" + std::to_string(i), "value " + std::to_string(i));
  entries.add(kA, "from the file");
  entries.add("", "an empty name is skipped");
  applyEnvEntries(entries);

  // One pass over the environment: a getenv per name would itself take
  // time quadratic in the count.
  std::map<std::string, std::string> applied;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("WENDRAKE_ENVTEST_MANY_")) continue;
    std::size_t equals = text.find('=');
    EXPECT_TRUE(applied.emplace(text.substr(0, equals), text.substr(equals + 1)).second) << text;
  }
  ASSERT_EQ(applied.size(), static_cast<std::size_t>(kCount));
  int wrong = 0;
  for (const auto& [name, value] : applied) wrong += value != "value " + name.substr(name.rfind('_') + 1);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(environmentVariable(kA), "from the environment");
  ASSERT_EQ(::setenv(kB, "set later", 1), 0);
  EXPECT_EQ(environmentVariable(kB), "set later");
  ASSERT_EQ(::unsetenv("WENDRAKE_ENVTEST_MANY_7"), 0);
  EXPECT_EQ(environmentVariable("WENDRAKE_ENVTEST_MANY_7"), std::nullopt);
  EXPECT_EQ(environmentVariable("WENDRAKE_ENVTEST_MANY_8"), "value 8");
}

}  // namespace
