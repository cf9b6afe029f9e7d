// Faults through the whole program: tools that fail late, write a lot or
// write oddly, and a hostile start for wendrake itself (its own descriptors
// closed, signals while it waits, a long PATH, a huge argument vector).
// Every run is bounded by a time limit. Each case checks the exit status,
// where the tool's output went, and that none of it was lost or changed, by
// length and digest, without holding large outputs in the test.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/cores.h"
#include "support/fill_pattern.h"
#include "support/integration_fixture.h"
#include "support/sanitizer.h"

namespace {

using namespace std::chrono_literals;

constexpr long kMiB = 1L << 20;

// Length and an order-sensitive digest of a byte stream fed in pieces of
// any size. Every step of the digest is a bijection of its state, so a
// changed word always gives another digest; a lost byte changes the length.
struct Digest {
  std::uint64_t length = 0;
  std::uint64_t value = 0;
  bool operator==(const Digest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Digest& digest) {
  return out << "{length " << digest.length << ", digest " << std::hex << digest.value << std::dec << "}";
}

class StreamDigest {
 public:
  void add(std::string_view bytes) {
    length_ += bytes.size();
    while (!bytes.empty()) {
      if (pendingSize_ == 0) {
        for (; bytes.size() >= 8; bytes.remove_prefix(8)) mix(load(bytes.data()));
        if (bytes.empty()) break;
      }
      pending_[pendingSize_++] = bytes.front();
      bytes.remove_prefix(1);
      if (pendingSize_ == 8) {
        mix(load(pending_));
        pendingSize_ = 0;
      }
    }
  }

  Digest result() const {
    StreamDigest last = *this;
    for (std::size_t i = 0; i < pendingSize_; ++i) last.mix(static_cast<unsigned char>(pending_[i]));
    last.mix(length_);
    return {length_, last.state_};
  }

 private:
  static std::uint64_t load(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  void mix(std::uint64_t word) {
    state_ = (state_ ^ word) * 0x100000001b3ULL;
    state_ ^= state_ >> 29;
  }

  std::uint64_t state_ = 0xcbf29ce484222325ULL;
  std::uint64_t length_ = 0;
  char pending_[8] = {};
  std::size_t pendingSize_ = 0;
};

Digest digestOf(std::string_view bytes) {
  StreamDigest digest;
  digest.add(bytes);
  return digest.result();
}

// What the fake tool writes, as a recipe: the WRITE steps in turn (a
// "close:FD" step writes nothing), then FILL bytes of its pattern.
struct ToolOutput {
  std::vector<std::string> steps = {};
  long fill = 0;
  bool allBytes = false;

  void feed(StreamDigest& digest) const {
    for (const std::string& step : steps) {
      if (step.rfind("close:", 0) != 0) digest.add(std::string_view(step).substr(2));
    }
    std::size_t period = allBytes ? 256 : 26;
    std::string chunk(period * 4096, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = fillByte(i, allBytes);
    for (auto left = static_cast<std::size_t>(fill); left > 0;) {
      std::size_t size = std::min(left, chunk.size());
      digest.add(std::string_view(chunk).substr(0, size));
      left -= size;
    }
  }

  // The last byte written, or nothing when the tool writes nothing.
  std::optional<char> lastByte() const {
    if (fill > 0) return fillByte(static_cast<std::size_t>(fill - 1), allBytes);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (step->rfind("close:", 0) != 0 && step->size() > 2) return step->back();
    }
    return std::nullopt;
  }

  Digest digest() const {
    StreamDigest digest;
    feed(digest);
    return digest.result();
  }

  // A log entry's message: "Output: ", the bytes, and a line feed unless
  // they already end in one.
  Digest logMessageDigest() const {
    StreamDigest digest;
    digest.add("Output: ");
    feed(digest);
    if (lastByte() != '\n') digest.add("\n");
    return digest.result();
  }
};

// Reads standard error as it arrives: the date and time header of the first
// log entry is kept, everything after it only digested.
class LogEntryReader {
 public:
  static constexpr std::size_t kHeaderSize = 20;

  void take(std::string_view bytes) {
    while (!bytes.empty() && header_.size() < kHeaderSize) {
      header_ += bytes.front();
      bytes.remove_prefix(1);
    }
    rest_.add(bytes);
  }

  const std::string& header() const { return header_; }
  Digest message() const { return rest_.result(); }
  bool empty() const { return header_.empty(); }

 private:
  std::string header_;
  StreamDigest rest_;
};

// Where the tool's output must end up.
enum class Destination {
  kLogEntry,   // one log entry on standard error; standard output empty
  kErrorLine,  // the error line on standard output; standard error empty
  kNowhere,    // both streams empty (the one that would hold it is closed)
};

struct FaultCase {
  const char* name = "";
  ToolOutput output = {};
  std::map<std::string, std::string> tool = {};  // further FAKE_TWINE_* settings
  Destination destination = Destination::kLogEntry;
  int exitCode = 0;
  std::string cause = {};  // for an error line: the text after ": "

  // How wendrake is started.
  bool closedStandardOutput = false;
  bool closedStandardError = false;
  bool brokenStandardError = false;
  std::vector<int> signals = {};
  std::optional<rlim_t> coreLimit = std::nullopt;
  int pathEntriesBefore = 0;  // PATH entries in front of the tool's directory
  bool toolInstalled = true;
  std::chrono::seconds limit = 60s;
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

const FaultCase kFaults[] = {
    {.name = "ExitingWith255AfterThreeMebibytes",
     .output = {{"1:about to fail\n"}, 3 * kMiB},
     .tool = {{"EXIT", "255"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "exit status 255"},
    {.name = "KilledBySigkillAfterEightMebibytes",
     .output = {{"2:working\n"}, 8 * kMiB},
     .tool = {{"SIGNAL", "9"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "signal: killed"},
    {.name = "EndedBySigtermAfterEightMebibytes",
     .output = {{}, 8 * kMiB},
     .tool = {{"SIGNAL", "15"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "signal: terminated"},
    {.name = "CrashedBySigsegvWithACoreDumpAfterOneMebibyte",
     .output = {{"1:almost\n"}, kMiB},
     .tool = {{"SIGNAL", "11"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "signal: segmentation fault (core dumped)",
     .coreLimit = RLIM_INFINITY},
    {.name = "WritingEveryByteValueAndPercentSigns",
     .output = {{"1:100% %s %n %x %%\n"}, 3 * kMiB, true},
     .destination = Destination::kLogEntry,
     .exitCode = 0},
    {.name = "ClosingItsStandardOutputAndWritingOnToStandardError",
     .output = {{"1:on standard output\n", "close:1", "2:on standard error, after closing the other\n"}},
     .destination = Destination::kLogEntry,
     .exitCode = 0},
    {.name = "ClosingBothStreamsThenFailingLater",
     .output = {{"1:closing now\n"}, 2 * kMiB},
     .tool = {{"CLOSE_OUTPUT", "1"}, {"SLEEP_MS", "300"}, {"EXIT", "7"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "exit status 7"},
    {.name = "LeavingAChildThatHoldsThePipeForAMinute",
     .output = {{}, 8 * kMiB},
     .tool = {{"BACKGROUND_HOLD_MS", "60000"}},
     .destination = Destination::kLogEntry,
     .exitCode = 0,
     .limit = 20s},
    {.name = "WritingOneGibibyte",
     .output = {{}, 1024 * kMiB},
     .destination = Destination::kLogEntry,
     .exitCode = 0,
     .limit = 240s},
    {.name = "SucceedingWhileWendrakesStandardOutputIsClosed",
     .output = {{"1:uploaded\n"}, kMiB},
     .destination = Destination::kLogEntry,
     .exitCode = 0,
     .closedStandardOutput = true},
    {.name = "FailingWhileWendrakesStandardOutputIsClosed",
     .output = {{"1:rejected\n"}},
     .tool = {{"EXIT", "4"}},
     .destination = Destination::kNowhere,
     .exitCode = 1,
     .closedStandardOutput = true},
    {.name = "SucceedingWhileWendrakesStandardErrorIsClosed",
     .output = {{"1:uploaded\n"}, kMiB},
     .destination = Destination::kNowhere,
     .exitCode = 0,
     .closedStandardError = true},
    {.name = "FailingWhileWendrakesStandardErrorIsClosed",
     .output = {{"1:rejected\n"}, kMiB},
     .tool = {{"EXIT", "5"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "exit status 5",
     .closedStandardError = true},
    {.name = "LoggingEightMebibytesIntoAClosedPipe",
     .output = {{}, 8 * kMiB},
     .destination = Destination::kNowhere,
     .exitCode = 0,
     .brokenStandardError = true},
    {.name = "FailingWhileWendrakeReceivesSignalsAllTheTime",
     .output = {{"2:busy\n"}, 16 * kMiB},
     .tool = {{"SLEEP_MS", "300"}, {"EXIT", "3"}},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "exit status 3",
     .signals = {SIGCHLD, SIGWINCH, SIGCONT, SIGURG}},
    {.name = "SucceedingWhileWendrakeReceivesSignalsAllTheTime",
     .output = {{}, 16 * kMiB},
     .tool = {{"SLEEP_MS", "300"}},
     .destination = Destination::kLogEntry,
     .exitCode = 0,
     .signals = {SIGCHLD, SIGWINCH, SIGCONT, SIGURG}},
    {.name = "FoundAtTheEndOfAPathOfAThousandEntries",
     .output = {{"1:found\n"}, kMiB},
     .destination = Destination::kLogEntry,
     .exitCode = 0,
     .pathEntriesBefore = 999},
    {.name = "MissingFromAPathOfAThousandEntries",
     .output = {},
     .destination = Destination::kErrorLine,
     .exitCode = 1,
     .cause = "exec: \"twine\": executable file not found in $PATH",
     .pathEntriesBefore = 999,
     .toolInstalled = false},
};

// The cause the error line must end in. Where a helper program takes the
// cores, it alone decides whether one was written.
std::string acceptedCause(const std::string& cause, std::string_view line) {
  constexpr std::string_view kCore = " (core dumped)";
  if (coresAreFiles() || !cause.ends_with(kCore)) return cause;
  std::string bare = cause.substr(0, cause.size() - kCore.size());
  return line.ends_with(": " + cause + "\n") ? cause : bare;
}

class Faults : public IntegrationTest, public testing::WithParamInterface<FaultCase> {
 protected:
  Faults() {
    // A sanitized wendrake would lower its core limit to zero, and the tool
    // inherits that limit.
    setEnv("ASAN_OPTIONS", "disable_coredump=0");
  }

  // PATH: `count` directories in front of bin, every other one missing,
  // the others empty.
  std::string longPath(int count) {
    std::string path;
    std::string base = root.path() + "/path";
    mkdir(base.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
      std::string directory = base + "/" + std::to_string(i);
      if (i % 2 == 1) mkdir(directory.c_str(), 0755);
      path += directory + ":";
    }
    return path + bin;
  }

  void stopBackgroundProcess() {
    std::string pidFile = records + "/twine.background_pid";
    if (fileExists(pidFile)) kill(std::stoi(readWholeFile(pidFile)), SIGKILL);
  }
};

TEST_P(Faults, KeepEveryByteAndTheExitStatusOfAToolThatIs) {
  const FaultCase& fault = GetParam();
  if (fault.toolInstalled) installTool("twine");
  for (std::size_t i = 0; i < fault.output.steps.size(); ++i) {
    setTool("twine", "WRITE_" + std::to_string(i + 1), fault.output.steps[i]);
  }
  if (fault.output.fill > 0) setTool("twine", "FILL", std::to_string(fault.output.fill));
  if (fault.output.allBytes) setTool("twine", "FILL_ALL_BYTES", "1");
  for (const auto& [key, value] : fault.tool) setTool("twine", key, value);
  if (fault.pathEntriesBefore > 0) setEnv("PATH", longPath(fault.pathEntriesBefore));
  invocation.closedStandardOutput = fault.closedStandardOutput;
  invocation.closedStandardError = fault.closedStandardError;
  invocation.brokenStandardError = fault.brokenStandardError;
  invocation.signalsWhileRunning = fault.signals;
  if (!fault.signals.empty()) {
    // The leak checker of a sanitized wendrake stops it at exit with ptrace,
    // and a steady stream of signals can keep it from ever getting there.
    // Leaks are checked by every other case.
    setEnv("ASAN_OPTIONS", "disable_coredump=0:detect_leaks=0");
  }
  invocation.coreLimit = fault.coreLimit;
  auto log = std::make_shared<LogEntryReader>();
  invocation.standardErrorSink = [log](std::string_view bytes) { log->take(bytes); };

  Outcome outcome = runWendrake(invocation, fault.limit);
  stopBackgroundProcess();

  ASSERT_FALSE(outcome.timedOut) << "no end within " << fault.limit.count() << " s";
  ASSERT_TRUE(outcome.exited()) << "ended by signal " << outcome.signal();
  EXPECT_EQ(outcome.exitCode(), fault.exitCode);
  EXPECT_EQ(ran("twine"), fault.toolInstalled);

  switch (fault.destination) {
    case Destination::kLogEntry: {
      EXPECT_EQ(outcome.standardOutput, "");
      static const std::regex header(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
      EXPECT_TRUE(std::regex_match(log->header(), header)) << "header: " << log->header();
      EXPECT_EQ(log->message(), fault.output.logMessageDigest());
      break;
    }
    case Destination::kErrorLine: {
      EXPECT_TRUE(log->empty()) << "header: " << log->header();
      std::string tail = ": " + acceptedCause(fault.cause, outcome.standardOutput) + "\n";
      std::string_view line = outcome.standardOutput;
      ASSERT_GE(line.size(), tail.size());
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
      EXPECT_EQ(digestOf(line.substr(0, line.size() - tail.size())), fault.output.digest());
      break;
    }
    case Destination::kNowhere:
      EXPECT_EQ(outcome.standardOutput, "");
      EXPECT_TRUE(log->empty()) << "header: " << log->header();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Wendrake, Faults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Raises the stack limit, which also bounds the argument vector a program
// may be started with, for as long as the object lives.
class LargerArgumentSpace {
 public:
  explicit LargerArgumentSpace(rlim_t stackBytes) {
    getrlimit(RLIMIT_STACK, &saved_);
    struct rlimit raised = saved_;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < stackBytes) {
      raised.rlim_cur = raised.rlim_max == RLIM_INFINITY ? stackBytes : std::min(stackBytes, raised.rlim_max);
    }
    setrlimit(RLIMIT_STACK, &raised);
  }
  ~LargerArgumentSpace() { setrlimit(RLIMIT_STACK, &saved_); }
  LargerArgumentSpace(const LargerArgumentSpace&) = delete;
  LargerArgumentSpace& operator=(const LargerArgumentSpace&) = delete;

 private:
  struct rlimit saved_ {};
};

class HugeArgumentVector : public IntegrationTest {};

TEST_F(HugeArgumentVector, AHundredThousandOptionWordsAllReachTheBuildTool) {
  constexpr std::size_t kWords = 100000;
  installPublishingTools();
  setEnv("PLUGIN_SKIP_BUILD", "false");
  invocation.arguments.assign(kWords, "--distributions=x");
  invocation.arguments[kWords / 2] = "--distributions=middle";
  // 100,000 words of 18 bytes and their pointers exceed the usual 2 MiB.
  LargerArgumentSpace space(64 * kMiB);

  Outcome outcome = runWendrake(invocation, 120s);

  ASSERT_FALSE(outcome.timedOut);
  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput.substr(0, 200);
  EXPECT_EQ(outcome.standardOutput, "");
  std::vector<std::string> arguments = recordedArguments("python3");
  ASSERT_EQ(arguments.size(), kWords + 2);
  EXPECT_EQ(arguments[0], "python3");
  EXPECT_EQ(arguments[1], "setup.py");
  EXPECT_EQ(arguments[2 + kWords / 2], "middle");
  EXPECT_EQ(std::count(arguments.begin() + 2, arguments.end(), "x"), static_cast<long>(kWords - 1));
  expectLogEntries(outcome.standardError, {"Output: ", "Output: "});
}

// A stack limit of 32 KiB (ulimit -s 32): the run fits, a succeeding and a
// failing tool alike. It used to die of SIGSEGV, silently.
TEST_F(IntegrationTest, ASmallStackLimitStillReportsTheTool) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more stack than that";
  installPublishingTools();
  invocation.stackLimit = 32 << 10;
  setTool("twine", "WRITE_1", "1:uploaded\n");
  for (int status : {0, 1}) {
    SCOPED_TRACE("the upload exits " + std::to_string(status));
    setTool("twine", "EXIT", std::to_string(status));
    Outcome outcome = run();
    EXPECT_EQ(outcome.signal(), 0);
    EXPECT_EQ(outcome.exitCode(), status);
    if (status == 0) {
      expectLogEntries(outcome.standardError, {"Output: uploaded\n"});
    } else {
      EXPECT_EQ(outcome.standardOutput, "uploaded\n: exit status 1\n");
    }
  }
}

}  // namespace
