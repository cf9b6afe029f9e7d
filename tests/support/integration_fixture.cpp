/*
 * Prepares a directory tree and an Invocation for one test, puts fake tools on its PATH, and reads
 * back the files those tools leave behind. A test installs and configures its tools first, since
 * run() hands over the invocation as it stands, and looks at the records afterwards. The record
 * readers share the naming scheme records/TOOL.WHAT, with NUL-separated entries in the argv and
 * env files.
 */
#include "support/integration_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

// The paths are built from root, which works because the class declares root before them: members
// are initialized in declaration order.
IntegrationTest::IntegrationTest()
    : work(root.path() + "/work"), bin(root.path() + "/bin"), records(root.path() + "/records") {
  for (const std::string* directory : {&work, &bin, &records}) {
    if (mkdir(directory->c_str(), 0755) != 0) throw std::runtime_error("cannot create " + *directory);
  }
  invocation.workDirectory = work;
  setEnv("PATH", bin);
  setEnv("TZ", "UTC");
  setTool("twine", "RECORD", records);
  setTool("python3", "RECORD", records);
}

void IntegrationTest::installTool(const std::string& name, const std::string& directory) {
  std::string target = (directory.empty() ? bin : directory) + "/" + name;
  if (symlink(FAKE_TOOL, target.c_str()) != 0) throw std::runtime_error("cannot link " + target);
}

void IntegrationTest::installPublishingTools() {
  installTool("python3");
  installTool("twine");
}

void IntegrationTest::installGarbage(const std::string& name, const std::string& directory) {
  writeWholeFile(directory + "/" + name, "this is not a program\n", 0755);
}

void IntegrationTest::setTool(const std::string& tool, const std::string& key, const std::string& value) {
  std::string variable = "FAKE_";
  // Letters are uppercased and whatever is not alphanumeric becomes an underscore, so tool
  // "my-tool" with key "RECORD" sets FAKE_MY_TOOL_RECORD.
  for (char c : tool) variable += static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::toupper(c) : '_');
  setEnv(variable + "_" + key, value);
}

Invocation IntegrationTest::recordingInto(const TemporaryDirectory& directory, const Variables& variables) const {
  Invocation copy = invocation;
  copy.environment["FAKE_TWINE_RECORD"] = directory.path();
  copy.environment["FAKE_PYTHON3_RECORD"] = directory.path();
  // Applied last, so an entry here can override even the two RECORD settings.
  for (const auto& [name, value] : variables) copy.environment[name] = value;
  return copy;
}

bool IntegrationTest::ran(const std::string& tool) const { return fileExists(records + "/" + tool + ".argv"); }

std::string IntegrationTest::record(const std::string& tool, const std::string& what) const {
  return readWholeFile(records + "/" + tool + "." + what);
}

std::vector<std::string> IntegrationTest::recordedArguments(const std::string& tool) const {
  return splitAtNul(record(tool, "argv"));
}

std::vector<std::string> IntegrationTest::recordedEnvironment(const std::string& tool) const {
  std::vector<std::string> entries = splitAtNul(record(tool, "env"));
  std::sort(entries.begin(), entries.end());
  return entries;
}

void expectLogEntries(const std::string& log, const std::vector<std::string>& messages) {
  static const std::regex header(R"(\d{4}/(0[1-9]|1[0-2])/(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d )");
  // Ten characters of date, a space, eight of time and a space make 20.
  constexpr std::size_t kHeaderSize = 20;
  std::size_t at = 0;
  for (const std::string& message : messages) {
    // The check keeps substr in range, and as an ASSERT it leaves the function, so later messages
    // are not compared at a wrong offset.
    ASSERT_LE(at + kHeaderSize, log.size()) << "missing entry for: " << message << "\nlog: " << log;
    std::string head = log.substr(at, kHeaderSize);
    EXPECT_TRUE(std::regex_match(head, header)) << "bad header: " << head;
    at += kHeaderSize;
    std::string expected = message;
    // A message that lacks a final newline is expected to get one, so an empty message stands for
    // a bare "\n".
    if (expected.empty() || expected.back() != '\n') expected += '\n';
    ASSERT_EQ(log.substr(at, expected.size()), expected) << "log: " << log;
    at += expected.size();
  }
  EXPECT_EQ(log.substr(at), "") << "unexpected log text";
}

std::string notFoundLine(const std::string& tool) {
  return ": exec: \"" + tool + "\": executable file not found in $PATH\n";
}
