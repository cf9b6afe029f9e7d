// wendrake in a memory cgroup, as in a container with a memory limit: past
// the limit the kernel's OOM killer ends the process rather than an
// allocation failing, so wendrake keeps the output within what the cgroup
// leaves it, with the head, the gap line and the tail beyond that.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "support/fill_pattern.h"
#include "support/integration_fixture.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kHeaderSize = 20;  // "YYYY/MM/DD HH:MM:SS "

// This process's cgroup directory in the v1 memory hierarchy, or "" when
// there is none.
std::string ownMemoryCgroup() {
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    std::size_t first = line.find(':');
    std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos || line.substr(first + 1, second - first - 1) != "memory") continue;
    std::string directory = "/sys/fs/cgroup/memory" + line.substr(second + 1);
    struct stat status {};
    if (stat((directory + "/memory.limit_in_bytes").c_str(), &status) == 0) return directory;
  }
  return "";
}

// A v1 memory cgroup of its own below this process's, with a limit; gone
// with the object.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::size_t limit) {
    std::string parent = ownMemoryCgroup();
    if (parent.empty()) {
      problem_ = "no v1 memory cgroup is mounted at /sys/fs/cgroup/memory";
      return;
    }
    std::string path = parent + "/wendrake-test-" + std::to_string(getpid());
    if (mkdir(path.c_str(), 0755) != 0) {
      problem_ = "cannot create a memory cgroup in " + parent + ": " + std::strerror(errno);
      return;
    }
    path_ = path;
    std::ofstream(path_ + "/memory.limit_in_bytes") << limit;
    std::ofstream(path_ + "/memory.memsw.limit_in_bytes") << limit;  // where swap is accounted
    std::ifstream set(path_ + "/memory.limit_in_bytes");
    std::size_t read = 0;
    if (!(set >> read) || read != limit) problem_ = "cannot set the limit of " + path_;
  }
  ~MemoryCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  const std::string& path() const { return path_; }
  // Why no cgroup could be had, or "".
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

class MemoryLimit : public IntegrationTest {
 protected:
  MemoryLimit() { installPublishingTools(); }

  // The log of a successful upload whose tool wrote `size` fill bytes,
  // wendrake in a cgroup of `limit` bytes; "" after a failure.
  std::string uploadLog(std::size_t limit, std::size_t size) {
    MemoryCgroup cgroup(limit);
    if (!cgroup.problem().empty()) {
      skipped_ = cgroup.problem();
      return "";
    }
    invocation.cgroup = cgroup.path();
    setTool("twine", "FILL", std::to_string(size));
    Outcome outcome = run();
    EXPECT_EQ(outcome.signal(), 0) << "killed: the OOM killer came";
    EXPECT_EQ(outcome.exitCode(), 0) << outcome.standardOutput;
    EXPECT_EQ(outcome.standardOutput, "");
    if (outcome.standardError.size() < kHeaderSize + 8) return "";
    EXPECT_EQ(outcome.standardError.substr(kHeaderSize, 8), "Output: ");
    return outcome.standardError.substr(kHeaderSize + 8);
  }

  std::string skipped_;
};

// The budget in a cgroup of 128 MiB: 128 MiB less a quarter and less what
// the new cgroup uses at the start: wendrake itself, a few MiB, and some
// 10 MiB more for a sanitized one's shadow memory.
constexpr std::size_t kLimit = 128 * kMiB;
constexpr std::size_t kBudget = kLimit - kLimit / 4;

TEST_F(MemoryLimit, AnOutputJustUnderTheBudgetIsKeptWhole) {
  constexpr std::size_t kSize = kBudget - 16 * kMiB;
  std::string log = uploadLog(kLimit, kSize);
  if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  ASSERT_EQ(log.size(), kSize + 1);
  EXPECT_TRUE(isFill(std::string_view(log).substr(0, kSize), 0));
}

TEST_F(MemoryLimit, AnOutputJustOverTheBudgetKeepsItsHeadAndTail) {
  // Over the budget by little, and four times the whole limit.
  for (std::size_t size : {kBudget + 4 * kMiB, 4 * kLimit}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    std::string log = uploadLog(kLimit, size);
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    const std::string_view end = " bytes of output left out here: out of memory\n";
    std::size_t gap = log.find("\nwendrake: ");
    std::size_t after = gap == std::string::npos ? gap : log.find(end, gap);
    ASSERT_NE(after, std::string::npos) << log.size() << " bytes kept, no gap line";
    std::size_t leftOut = std::stoull(log.substr(gap + 11, after - gap - 11));
    std::size_t tail = log.size() - 1 - after - end.size();  // the log adds a line feed
    EXPECT_EQ(gap + leftOut + tail, size);
    EXPECT_TRUE(isFill(std::string_view(log).substr(0, gap), 0));
    EXPECT_TRUE(isFill(std::string_view(log).substr(log.size() - 1 - tail, tail), size - tail));
    EXPECT_LE(gap + tail, kBudget);
    EXPECT_GE(gap + tail, kBudget / 2);
  }
}

}  // namespace
