// A tool that writes more than wendrake can hold under an address-space
// limit: the tool's own outcome decides the run, and what was kept of its
// output is reported with the gap marked.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.h"
#include "support/fill_pattern.h"
#include "support/integration_fixture.h"
#include "support/sanitizer.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// For wendrake and the tool alike; the tool needs a few MiB.
constexpr std::size_t kLimit = 256 * kMiB;
constexpr std::size_t kHeaderSize = 20;  // "YYYY/MM/DD HH:MM:SS "

// Checks that `kept` is the head of `total` fill bytes, a line feed (the
// head ends mid-line), the gap line and the tail, and that the counts add
// up; returns the bytes kept, or 0 after reporting a failure.
std::size_t expectHeadGapTail(std::string_view kept, std::size_t total) {
  // Searched for by hand: std::regex over hundreds of MiB takes minutes.
  const std::string_view start = "\nwendrake: ";
  const std::string_view end = " bytes of output left out here: out of memory\n";
  std::size_t head = kept.find(start);
  std::size_t digits = head == std::string_view::npos ? head : head + start.size();
  std::size_t after = digits == std::string_view::npos ? digits : kept.find(end, digits);
  if (after == std::string_view::npos || after == digits || after - digits > 20 ||
      kept.substr(digits, after - digits).find_first_not_of("0123456789") != std::string_view::npos) {
    ADD_FAILURE() << "no gap line in " << kept.size() << " bytes";
    return 0;
  }
  std::size_t leftOut = std::stoull(std::string(kept.substr(digits, after - digits)));
  std::size_t tail = kept.size() - after - end.size();
  EXPECT_EQ(head + leftOut + tail, total);
  EXPECT_TRUE(isFill(kept.substr(0, head), 0)) << "the head is not the output's first bytes";
  EXPECT_TRUE(isFill(kept.substr(kept.size() - tail), total - tail)) << "the tail is not the output's last bytes";
  EXPECT_GT(tail, 0u);
  return head + tail;
}

class OutOfMemory : public IntegrationTest {
 protected:
  OutOfMemory() {
    installPublishingTools();
    invocation.addressSpaceLimit = kLimit;
  }
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  }
};

TEST_F(OutOfMemory, AnOutputCloseToTheLimitIsKeptWhole) {
  constexpr std::size_t kSize = kLimit * 3 / 4;
  setTool("twine", "FILL", std::to_string(kSize));
  Outcome outcome = run();
  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_EQ(outcome.standardOutput, "");
  ASSERT_EQ(outcome.standardError.size(), kHeaderSize + 8 + kSize + 1);
  std::string_view message = std::string_view(outcome.standardError).substr(kHeaderSize);
  EXPECT_EQ(message.substr(0, 8), "Output: ");
  EXPECT_TRUE(isFill(message.substr(8, kSize), 0));
  EXPECT_EQ(message.back(), '\n');
}

TEST_F(OutOfMemory, ASucceedingToolWithMoreOutputThanMemoryStillSucceeds) {
  constexpr std::size_t kSize = 3 * kLimit;
  setTool("twine", "FILL", std::to_string(kSize));
  Outcome outcome = run();
  ASSERT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
  EXPECT_EQ(outcome.standardOutput, "");
  std::string_view log = outcome.standardError;
  ASSERT_GT(log.size(), kHeaderSize + 8);
  EXPECT_EQ(log.substr(kHeaderSize, 8), "Output: ");
  ASSERT_EQ(log.back(), '\n');  // added: the tail ends mid-line
  std::size_t kept = expectHeadGapTail(log.substr(kHeaderSize + 8, log.size() - kHeaderSize - 9), kSize);
  // Nearly all of the address space holds output.
  EXPECT_GE(kept, kLimit * 3 / 4);
  EXPECT_LE(kept, kLimit);
}

TEST_F(OutOfMemory, AFailingToolWithMoreOutputThanMemoryReportsItsOwnStatus) {
  constexpr std::size_t kSize = 3 * kLimit;
  setEnv("PLUGIN_SKIP_BUILD", "false");
  setTool("python3", "FILL", std::to_string(kSize));
  setTool("python3", "EXIT", "3");
  Outcome outcome = run();
  EXPECT_EQ(outcome.exitCode(), 1);
  EXPECT_EQ(outcome.standardError, "");  // nothing logged for a failed step
  EXPECT_FALSE(ran("twine"));
  const std::string_view cause = ": exit status 3\n";
  std::string_view line = outcome.standardOutput;
  ASSERT_GT(line.size(), cause.size());
  ASSERT_EQ(line.substr(line.size() - cause.size()), cause);
  expectHeadGapTail(line.substr(0, line.size() - cause.size()), kSize);
}

// The fill with the password "abcd" masked: "****efgh...z" over and over.
bool isMaskedFill(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char expected = i % 26 < 4 ? '*' : fillByte(i);
    if (bytes[i] != expected) return false;
  }
  return true;
}

TEST_F(OutOfMemory, AnOutputThatRepeatsThePasswordMillionsOfTimesIsMaskedInPlace) {
  // Five million occurrences: masking costs no memory that grows with them.
  constexpr std::size_t kSize = kLimit / 2;
  setEnv("PLUGIN_PASSWORD", "abcd");
  setTool("twine", "FILL", std::to_string(kSize));
  for (int status : {0, 1}) {
    SCOPED_TRACE("the upload exits " + std::to_string(status));
    setTool("twine", "EXIT", std::to_string(status));
    Outcome outcome = run();
    ASSERT_EQ(outcome.exitCode(), status) << outcome.standardOutput.substr(0, 200);
    if (status == 0) {
      std::string_view log = outcome.standardError;
      ASSERT_EQ(log.size(), kHeaderSize + 8 + kSize + 1);
      EXPECT_TRUE(isMaskedFill(log.substr(kHeaderSize + 8, kSize)));
    } else {
      const std::string_view cause = ": exit status 1\n";
      std::string_view line = outcome.standardOutput;
      ASSERT_EQ(line.size(), kSize + cause.size());
      EXPECT_TRUE(isMaskedFill(line.substr(0, kSize)));
      EXPECT_EQ(line.substr(kSize), cause);
    }
  }
}

// The gap can cut a line anywhere, also inside the password: the head then
// ends with its first bytes and the tail starts with its last ones, which
// together gave the whole password.
TEST_F(OutOfMemory, NoPartOfThePasswordSurvivesNextToTheGap) {
  // Upper-case letters, which neither the rest of the lines nor the gap
  // line holds: any byte of the password that is left shows.
  const std::string password = "QWERTYUIOPASDFGHJKLZXCVBNMQWERTYUIOPASDFGHJKLZXCVB";
  ASSERT_EQ(password.size(), 50u);  // lines of 57 bytes: 512 MiB of whole lines
  setEnv("PLUGIN_PASSWORD", password);
  for (int status : {0, 3}) {
    SCOPED_TRACE("the upload exits " + std::to_string(status));
    std::filesystem::remove(bin + "/twine");  // the fake tool's link, not the fake tool
    writeWholeFile(bin + "/twine",
                   "#!/bin/sh\n/usr/bin/yes \"token=$TWINE_PASSWORD\" | /usr/bin/head -n 9418787\nexit " +
                       std::to_string(status) + "\n",
                   0755);

    Outcome outcome = run();

    ASSERT_EQ(outcome.exitCode(), status == 0 ? 0 : 1) << outcome.standardOutput.substr(0, 200);
    // The log entry of a success, the error line of a failure.
    std::string_view kept = status == 0 ? outcome.standardError : outcome.standardOutput;
    if (status == 0) {
      ASSERT_GT(kept.size(), kHeaderSize + 8);
      ASSERT_EQ(kept.substr(kHeaderSize, 8), "Output: ");
      kept.remove_prefix(kHeaderSize + 8);
    }
    ASSERT_NE(kept.find(" bytes of output left out here: out of memory\n"), std::string_view::npos);
    std::size_t upper = kept.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(upper, std::string_view::npos)
        << "around the gap: " << testing::PrintToString(std::string(kept.substr(upper < 100 ? 0 : upper - 100, 200)));
    EXPECT_NE(kept.find("\ntoken=****\ntoken=****\n"), std::string_view::npos);
  }
}

}  // namespace
