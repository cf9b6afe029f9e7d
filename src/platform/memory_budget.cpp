#include "platform/memory_budget.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_reader.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kSmallestMargin = 16 * kMiB;
// Far beyond any /proc file or cgroup value; the files are read whole.
constexpr std::size_t kLargestFile = 16 << 20;

std::string readText(const std::string& path) {
  auto contents = readRegularFile(path, kLargestFile);
  return contents && *contents ? std::move(**contents) : std::string();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t end; (end = text.find(separator)) != std::string_view::npos; text.remove_prefix(end + 1)) {
    parts.push_back(text.substr(0, end));
  }
  parts.push_back(text);
  return parts;
}

// A number of bytes as a cgroup file holds it; nullopt for "max" (no
// limit) or anything else that is not a number.
std::optional<std::uint64_t> bytesIn(const std::string& path) {
  std::string text = readText(path);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\n' && *end != '\0') return std::nullopt;
  return value;
}

// mountinfo writes a space, tab, line feed or backslash in a path as a
// backslash and three octal digits.
std::string unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// One cgroup hierarchy that bounds memory: where the process's cgroup is
// in it, and the names of the limit and usage files.
struct Hierarchy {
  bool unified;       // v2
  std::string path;   // from /proc/self/cgroup
  const char* limitFile;
  const char* usageFile;
};

std::vector<Hierarchy> memoryHierarchies(const std::string& root) {
  std::vector<Hierarchy> found;
  const std::string text = readText(root + "/proc/self/cgroup");
  for (std::string_view line : split(text, '\n')) {
    // hierarchy-ID:controller-list:cgroup-path
    std::size_t first = line.find(':');
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      found.push_back({true, path, "memory.max", "memory.current"});
    } else {
      std::vector<std::string_view> names = split(controllers, ',');
      if (std::find(names.begin(), names.end(), "memory") != names.end()) {
        found.push_back({false, path, "memory.limit_in_bytes", "memory.usage_in_bytes"});
      }
    }
  }
  return found;
}

// Where `hierarchy` is mounted: the mount point and the cgroup the mount
// shows at its top; nullopt when it is not mounted.
std::optional<std::pair<std::string, std::string>> mountOf(const std::string& root, const Hierarchy& hierarchy) {
  const std::string text = readText(root + "/proc/self/mountinfo");
  for (std::string_view line : split(text, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::vector<std::string_view> fields = split(line, ' ');
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    std::string_view type = dash[1];
    if (hierarchy.unified ? type != "cgroup2" : type != "cgroup") continue;
    if (!hierarchy.unified) {
      std::vector<std::string_view> options = split(dash[3], ',');
      if (std::find(options.begin(), options.end(), "memory") == options.end()) continue;
    }
    return std::make_pair(unescaped(fields[4]), unescaped(fields[3]));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> memoryBudget(const std::string& root) {
  std::optional<std::uint64_t> budget;
  for (const Hierarchy& hierarchy : memoryHierarchies(root)) {
    auto mount = mountOf(root, hierarchy);
    if (!mount) continue;
    const auto& [mountPoint, top] = *mount;
    // The process's cgroup as seen below the mount's top.
    std::string below;
    if (top != "/") {
      if (hierarchy.path != top && hierarchy.path.rfind(top + "/", 0) != 0) continue;
      below = hierarchy.path.substr(top.size());
    } else {
      below = hierarchy.path;
    }
    std::string directory = root + mountPoint + (below == "/" ? "" : below);
    const std::string highest = root + mountPoint;
    for (;;) {
      std::optional<std::uint64_t> limit = bytesIn(directory + "/" + hierarchy.limitFile);
      if (limit) {
        std::uint64_t usage = bytesIn(directory + "/" + hierarchy.usageFile).value_or(0);
        std::uint64_t margin = std::max(*limit / 4, kSmallestMargin);
        std::uint64_t room = *limit > usage + margin ? *limit - usage - margin : 0;
        budget = std::min(budget.value_or(room), room);
      }
      if (directory.size() <= highest.size()) break;
      directory.erase(std::max(directory.rfind('/'), highest.size()));
    }
  }
  return budget;
}

std::uint64_t processMemoryBudget() {
  static const std::uint64_t budget = memoryBudget().value_or(UINT64_MAX);
  return budget;
}
