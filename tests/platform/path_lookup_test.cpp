/*
 * Checks which file findProgram picks for a name and a PATH value, and the error text when nothing
 * fits. The fixture builds one scratch subdirectory per kind of candidate, each with an entry
 * called "tool", and the tests name those subdirectories in braces, which expand turns into real
 * paths. Entries relative to the working directory work only while a WorkingDirectory object holds
 * the process in the cwd subdirectory.
 */
#include "platform/path_lookup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temporary_directory.h"
#include "support/working_directory.h"

namespace {

// A scratch tree:
//   a/tool      executable     b/tool   executable       c/tool  not executable
//   d/tool/     a directory    e/tool   link to d/tool   f/tool  dangling link
//   g/tool      link to a/tool h/tool   mode 0001        i/tool  mode 0010
//   ./tool      executable, in the working directory
class FindProgram : public testing::Test {
 protected:
  // Only the path is formed here; the directory itself is made by the loop below, so a test can
  // enter it once the fixture is built.
  FindProgram() : cwd(scratch.path() + "/cwd") {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "cwd"}) {
      mkdir((scratch.path() + "/" + name).c_str(), 0755);
    }
    scratch.file("a/tool", "", 0755);
    scratch.file("b/tool", "", 0700);
    scratch.file("c/tool", "", 0644);
    mkdir((scratch.path() + "/d/tool").c_str(), 0755);
    symlink((scratch.path() + "/d/tool").c_str(), (scratch.path() + "/e/tool").c_str());
    symlink((scratch.path() + "/nowhere").c_str(), (scratch.path() + "/f/tool").c_str());
    symlink((scratch.path() + "/a/tool").c_str(), (scratch.path() + "/g/tool").c_str());
    // The owner has no execute bit here or in i/tool, so a check of the owner's rights alone would
    // turn both down. The lookup is expected to accept an execute bit of any class.
    scratch.file("h/tool", "", 0001);
    scratch.file("i/tool", "", 0010);
    scratch.file("cwd/tool", "", 0755);
  }

  // "{a}:{b}" with each {x} replaced by the scratch subdirectory x.
  std::string expand(const std::string& text) const {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '{') {
        // For "{a}:{b}" the first brace is at 0 and its end at 2, so one character, "a", is taken,
        // and the loop goes on at the colon. Every opening brace needs a closing one.
        std::size_t close = text.find('}', i);
        result += scratch.path() + "/" + text.substr(i + 1, close - i - 1);
        i = close;
      } else {
        result += text[i];
      }
    }
    return result;
  }

  // Declared before cwd because members are initialised in this order and cwd is built from
  // scratch.path().
  TemporaryDirectory scratch;
  std::string cwd;
};

struct LookupCase {
  const char* description;
  std::optional<std::string> path;
  std::optional<std::string> found;  // std::nullopt: not found
};

TEST_F(FindProgram, ReturnsTheFirstEntryThatIsAnExecutableNonDirectory) {
  const LookupCase cases[] = {
      {"the only entry", "{a}", "{a}/tool"},
      {"first of two that qualify", "{b}:{a}", "{b}/tool"},
      {"a missing directory is passed over", "{nothing}:{a}", "{a}/tool"},
      {"no execute bit is passed over", "{c}:{a}", "{a}/tool"},
      {"a directory is passed over", "{d}:{a}", "{a}/tool"},
      {"a link to a directory is passed over", "{e}:{a}", "{a}/tool"},
      {"a dangling link is passed over", "{f}:{a}", "{a}/tool"},
      {"a link to a program is taken, under the link's name", "{g}:{a}", "{g}/tool"},
      {"the execute bit for others is enough", "{h}", "{h}/tool"},
      {"the execute bit for the group is enough", "{i}", "{i}/tool"},
      {"a trailing slash gets no second one", "{a}/", "{a}/tool"},
      {"an empty first entry is the working directory", ":{a}", "./tool"},
      {"an empty middle entry is the working directory", "{c}::{a}", "./tool"},
      {"an empty last entry is the working directory", "{c}:", "./tool"},
      {"a lone colon is two working directories", ":", "./tool"},
      {"a relative entry stays relative", ".:{a}", "./tool"},
      {"nothing qualifies", "{c}:{d}:{e}:{f}", std::nullopt},
      {"an empty PATH is no directory at all", "", std::nullopt},
      {"an unset PATH is no directory at all", std::nullopt, std::nullopt},
  };
  WorkingDirectory inCwd(cwd);
  for (const LookupCase& test : cases) {
    SCOPED_TRACE(test.description);
    std::optional<std::string> path;
    // An unset PATH stays std::nullopt and an empty one stays an empty string, so both reach
    // findProgram as different inputs.
    if (test.path) path = expand(*test.path);
    auto found = findProgram("tool", path);
    if (test.found) {
      ASSERT_TRUE(found.has_value()) << found.error().message();
      EXPECT_EQ(*found, expand(*test.found));
    } else {
      // The streamed value is evaluated only when the assertion fails, which is just when found
      // holds a path.
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_EQ(found.error().message(), "exec: \"tool\": executable file not found in $PATH");
    }
  }
}

TEST_F(FindProgram, NamesTheToolInTheNotFoundText) {
  for (const char* name : {"twine", "python3", "with space"}) {
    auto found = findProgram(name, expand("{a}"));
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message(), std::string("exec: \"") + name + "\": executable file not found in $PATH");
  }
}

}  // namespace
