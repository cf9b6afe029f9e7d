/*
 * Checks memoryBudget against made-up cgroup trees instead of the machine's own. Each row of the
 * table holds the text of the two /proc files and the cgroup files; budgetOf writes them below a
 * fresh temporary root, passes that root to memoryBudget and hands back its answer. The table then
 * compares the answer with the expected budget, where std::nullopt means that no limit applies and
 * zero means that a limit leaves no room.
 */
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A tree of the files the budget is read from: /proc/self/cgroup,
// /proc/self/mountinfo and the cgroup files, each path below the root.
struct FakeSystem {
  std::string cgroup;
  std::string mountinfo;
  // Keys are absolute paths with a leading slash, because budgetOf appends them directly to the
  // root's path.
  std::map<std::string, std::string> files;
};

std::optional<std::uint64_t> budgetOf(const FakeSystem& system) {
  TemporaryDirectory root;
  auto put = [&root](const std::string& path, const std::string& content) {
    // Each file brings its own parent directories, so the files can be written in any order.
    std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
    writeWholeFile(root.path() + path, content);
  };
  put("/proc/self/cgroup", system.cgroup);
  put("/proc/self/mountinfo", system.mountinfo);
  for (const auto& [path, content] : system.files) put(path, content);
  // The budget is computed before root goes out of scope, while the tree is still there.
  return memoryBudget(root.path());
}

std::string bytes(std::uint64_t count) { return std::to_string(count) + "\n"; }

// The fourth field is the part of the hierarchy that is mounted and the fifth is where. With "/"
// mounted, the cgroup /ci/job is found at /sys/fs/cgroup/ci/job.
const std::string kUnified = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// Both mounts have the type cgroup, so only the options at the end of the line tell memory from
// pids. The optional field shared:7 stands in one line only, which shifts the fields after it.
const std::string kMemoryV1 =
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:7 - cgroup cgroup rw,memory\n"
    "44 36 0:40 / /sys/fs/cgroup/pids rw,relatime - cgroup cgroup rw,pids\n";

TEST(MemoryBudget, IsTheSmallestLimitLessUsageAndMarginUpToTheRoot) {
  struct BudgetCase {
    const char* description;
    FakeSystem system;
    std::optional<std::uint64_t> budget;
  };
  // The margin is a quarter of the limit but at least 16 MiB. A limit of 256 MiB with 10 in use
  // gives 256 - 10 - 64 = 182; a limit of 40 has a quarter of only 10, so 16 is taken and 24
  // remain.
  const BudgetCase cases[] = {
      {"v2: the limit less the usage and a quarter",
       {"0::/ci/job\n", kUnified,
        {{"/sys/fs/cgroup/ci/job/memory.max", bytes(256 * kMiB)},
         {"/sys/fs/cgroup/ci/job/memory.current", bytes(10 * kMiB)}}},
       256 * kMiB - 10 * kMiB - 64 * kMiB},
      {"v2: a parent's smaller limit counts, \"max\" is none",
       {"0::/ci/job\n", kUnified,
        {{"/sys/fs/cgroup/ci/job/memory.max", "max\n"},
         {"/sys/fs/cgroup/ci/job/memory.current", bytes(1 * kMiB)},
         {"/sys/fs/cgroup/ci/memory.max", bytes(128 * kMiB)},
         {"/sys/fs/cgroup/ci/memory.current", bytes(30 * kMiB)},
         {"/sys/fs/cgroup/memory.max", bytes(64 * 1024 * kMiB)}}},
       128 * kMiB - 30 * kMiB - 32 * kMiB},
      {"v2: a margin of at least 16 MiB",
       {"0::/job\n", kUnified,
        {{"/sys/fs/cgroup/job/memory.max", bytes(40 * kMiB)}, {"/sys/fs/cgroup/job/memory.current", bytes(0)}}},
       24 * kMiB},
      {"v2: no room left once the margin is taken",
       {"0::/job\n", kUnified,
        {{"/sys/fs/cgroup/job/memory.max", bytes(64 * kMiB)},
         {"/sys/fs/cgroup/job/memory.current", bytes(60 * kMiB)}}},
       0},
      {"v2: a container's view, its own cgroup at the top of the mount",
       {"0::/kubepods/pod7\n", "30 25 0:26 /kubepods/pod7 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
        {{"/sys/fs/cgroup/memory.max", bytes(512 * kMiB)}, {"/sys/fs/cgroup/memory.current", bytes(0)}}},
       384 * kMiB},
      {"v1: the memory hierarchy, found among the others",
       {"8:pids:/\n4:memory:/docker/abc\n0::/\n", kMemoryV1,
        {{"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", bytes(64 * kMiB)},
         {"/sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", bytes(2 * kMiB)},
         {"/sys/fs/cgroup/memory/docker/memory.limit_in_bytes", bytes(9223372036854771712)},
         {"/sys/fs/cgroup/memory/memory.limit_in_bytes", bytes(9223372036854771712)}}},
       64 * kMiB - 2 * kMiB - 16 * kMiB},
      {"v1: mounted at a directory whose name needs escaping",
       {"4:memory:/job\n", "40 36 0:36 / /cg\\040fs rw - cgroup cgroup rw,memory\n",
        {{"/cg fs/job/memory.limit_in_bytes", bytes(100 * kMiB)}, {"/cg fs/job/memory.usage_in_bytes", bytes(0)}}},
       75 * kMiB},
      {"no limit anywhere", {"0::/job\n", kUnified, {{"/sys/fs/cgroup/job/memory.max", "max\n"}}}, std::nullopt},
      {"a cgroup outside the mounted part is not guessed at",
       {"0::/elsewhere\n", "30 25 0:26 /pod7 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
        {{"/sys/fs/cgroup/memory.max", bytes(512 * kMiB)}}},
       std::nullopt},
      {"no cgroup file system mounted", {"0::/\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}}, std::nullopt},
  };
  for (const BudgetCase& c : cases) {
    EXPECT_EQ(budgetOf(c.system), c.budget) << c.description;
  }
}

}  // namespace
