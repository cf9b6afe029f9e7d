// How wendrake finds its tools on PATH, and what it says when it cannot
// find or start them.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "support/integration_fixture.h"

namespace {

class ToolLookup : public IntegrationTest {
 protected:
  ToolLookup() : other(root.path() + "/other"), second(root.path() + "/second") {
    mkdir(other.c_str(), 0755);
    mkdir(second.c_str(), 0755);
  }

  // PATH with {bin}, {other}, {second} and {work} replaced by those directories.
  std::string expand(std::string text) const {
    const std::pair<const char*, const std::string*> names[] = {
        {"{bin}", &bin}, {"{other}", &other}, {"{second}", &second}, {"{work}", &work}};
    for (const auto& [placeholder, value] : names) {
      for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
        text.replace(at, std::strlen(placeholder), *value);
      }
    }
    return text;
  }

  std::string other;
  std::string second;
};

enum class Entry { kTool, kGarbage, kNotExecutable, kDirectory, kLinkToDirectory, kDanglingLink, kGroupOnly };

struct Placement {
  const char* directory;  // placeholder
  Entry entry;
};

struct LookupCase {
  const char* description;
  std::optional<std::string> path;  // std::nullopt: PATH unset
  std::vector<Placement> placements;
  bool runs;
  std::string output;  // standard output when the tool did not run
};

TEST_F(ToolLookup, TakesTheFirstExecutableNonDirectoryEntryOnPath) {
  const std::string notFound = notFoundLine("twine");
  const LookupCase cases[] = {
      {"the only directory", "{bin}", {{"{bin}", Entry::kTool}}, true, ""},
      {"a later directory", "{other}:{bin}", {{"{bin}", Entry::kTool}}, true, ""},
      {"a missing directory is passed over", "/nonexistent/dir:{bin}", {{"{bin}", Entry::kTool}}, true, ""},
      {"a file without execute bits is passed over",
       "{other}:{bin}",
       {{"{other}", Entry::kNotExecutable}, {"{bin}", Entry::kTool}},
       true,
       ""},
      {"a directory of that name is passed over",
       "{other}:{bin}",
       {{"{other}", Entry::kDirectory}, {"{bin}", Entry::kTool}},
       true,
       ""},
      {"a link to a directory is passed over",
       "{other}:{bin}",
       {{"{other}", Entry::kLinkToDirectory}, {"{bin}", Entry::kTool}},
       true,
       ""},
      {"a dangling link is passed over",
       "{other}:{bin}",
       {{"{other}", Entry::kDanglingLink}, {"{bin}", Entry::kTool}},
       true,
       ""},
      {"one execute bit for the group is enough", "{other}", {{"{other}", Entry::kGroupOnly}}, true, ""},
      {"the first match wins even when it cannot start",
       "{other}:{bin}",
       {{"{other}", Entry::kGarbage}, {"{bin}", Entry::kTool}},
       false,
       ": fork/exec {other}/twine: exec format error\n"},
      {"an entry ending in a slash gets no second slash",
       "{other}/",
       {{"{other}", Entry::kGarbage}},
       false,
       ": fork/exec {other}/twine: exec format error\n"},
      {"an empty first entry is the working directory",
       ":{bin}",
       {{"{work}", Entry::kGarbage}, {"{bin}", Entry::kTool}},
       false,
       ": fork/exec ./twine: exec format error\n"},
      {"an empty last entry is the working directory", "/nonexistent:", {{"{work}", Entry::kTool}}, true, ""},
      {"an empty middle entry is the working directory",
       "{other}::{bin}",
       {{"{work}", Entry::kTool}, {"{bin}", Entry::kGarbage}},
       true,
       ""},
      {"only non-executable entries", "{other}:{bin}", {{"{other}", Entry::kNotExecutable}}, false, notFound},
      {"an empty PATH is no directory, not the working directory", "", {{"{work}", Entry::kTool}}, false, notFound},
      {"an unset PATH is no directory at all", std::nullopt, {{"{work}", Entry::kTool}}, false, notFound},
  };
  for (const LookupCase& test : cases) {
    SCOPED_TRACE(test.description);
    for (const std::string* directory : {&bin, &other, &work}) {
      std::filesystem::remove_all(*directory + "/twine");
    }
    std::filesystem::remove_all(records);
    mkdir(records.c_str(), 0755);
    for (const Placement& placement : test.placements) {
      std::string directory = expand(placement.directory);
      std::string target = directory + "/twine";
      switch (placement.entry) {
        case Entry::kTool: installTool("twine", directory); break;
        case Entry::kGarbage: installGarbage("twine", directory); break;
        case Entry::kNotExecutable: writeWholeFile(target, "#!/bin/sh\nexit 0\n", 0644); break;
        case Entry::kDirectory: mkdir(target.c_str(), 0755); break;
        case Entry::kLinkToDirectory: ASSERT_EQ(symlink(second.c_str(), target.c_str()), 0); break;
        case Entry::kDanglingLink: ASSERT_EQ(symlink("/nonexistent/twine", target.c_str()), 0); break;
        case Entry::kGroupOnly:
          writeWholeFile(target, readWholeFile(FAKE_TOOL), 0010);
          break;
      }
    }
    Invocation invocation = this->invocation;
    if (test.path) {
      invocation.environment["PATH"] = expand(*test.path);
    } else {
      invocation.environment.erase("PATH");
    }

    Outcome outcome = runWendrake(invocation);

    EXPECT_EQ(ran("twine"), test.runs);
    EXPECT_EQ(outcome.exitCode(), test.runs ? 0 : 1);
    EXPECT_EQ(outcome.standardOutput, expand(test.output));
    if (!test.runs) {
      EXPECT_EQ(outcome.standardError, "");
    }
  }
}

TEST_F(ToolLookup, AMissingBuildToolStopsTheRunBeforeTheUpload) {
  installTool("twine");
  setEnv("PLUGIN_SKIP_BUILD", "false");

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardOutput, notFoundLine("python3"));
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_FALSE(ran("twine"));
}

TEST_F(ToolLookup, LooksTheUploadToolUpOnlyAfterTheBuildHasEnded) {
  // The build tool is put on PATH by hand; a lookup of twine before the
  // build ended would miss the twine the build puts in place.
  setEnv("PLUGIN_SKIP_BUILD", "false");
  writeWholeFile(bin + "/python3",
                 "#!/bin/sh\n/bin/ln -s '" + std::string(FAKE_TOOL) + "' '" + bin + "/twine'\n", 0755);

  Outcome outcome = run();

  EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_TRUE(ran("twine"));
}

}  // namespace
