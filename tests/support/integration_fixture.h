#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

using Strings = std::vector<std::string>;
using Variables = std::map<std::string, std::string>;

// One wendrake run in a fresh directory tree:
//   ROOT/work     the working directory (the checked-out project)
//   ROOT/bin      first and only PATH entry; the fake tools go here
//   ROOT/records  where the fake tools record what they were given
// The environment starts empty but for PATH, the fake tools' RECORD
// settings and TZ=UTC, so nothing of the test runner's environment leaks in.
class IntegrationTest : public testing::Test {
 protected:
  IntegrationTest();

  // Links the fake tool into `directory` (default: bin) under `name`.
  void installTool(const std::string& name, const std::string& directory = {});
  // The fake tool as both programs a publish run starts, python3 and twine.
  void installPublishingTools();
  // A file that is not a program, marked executable.
  void installGarbage(const std::string& name, const std::string& directory);
  void setEnv(const std::string& name, const std::string& value) { invocation.environment[name] = value; }
  // FAKE_<TOOL>_<KEY>=value for the fake tool installed as `tool`.
  void setTool(const std::string& tool, const std::string& key, const std::string& value);

  bool ran(const std::string& tool) const;
  std::string record(const std::string& tool, const std::string& what) const;
  std::vector<std::string> recordedArguments(const std::string& tool) const;
  // The tool's environment entries, sorted.
  std::vector<std::string> recordedEnvironment(const std::string& tool) const;

  Outcome run() { return runWendrake(invocation); }
  // A copy of the invocation whose tools record into `directory`, for
  // cases that each need records of their own, with `variables` set on top.
  Invocation recordingInto(const TemporaryDirectory& directory, const Variables& variables = {}) const;

  TemporaryDirectory root;
  std::string work;
  std::string bin;
  std::string records;
  Invocation invocation;
};

// Checks that `log` is exactly the given entries, each with a well-formed
// date and time header in front.
void expectLogEntries(const std::string& log, const std::vector<std::string>& messages);

// The fixed text wendrake prints when a tool is not found.
std::string notFoundLine(const std::string& tool);
