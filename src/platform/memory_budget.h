#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How much memory a tool's captured output may take where a memory cgroup
// (a container's limit, `docker run --memory`, a Kubernetes pod) bounds
// the process: past a cgroup's limit the kernel's OOM killer ends the
// process instead of an allocation failing, so the capture has to stop
// short of it by itself.
//
// For each memory cgroup from the process's own up to the root, v2
// (memory.max, memory.current) and v1 (memory.limit_in_bytes,
// memory.usage_in_bytes) alike: its limit, less what it uses now, less a
// margin of a quarter of the limit and at least 16 MiB for the tool and the
// rest of the program. The smallest of these, 0 where the margin does not
// fit; nullopt where no cgroup sets a limit or none can be read.
//
// Every path read is `root` followed by the system's own path
// (/proc/self/cgroup, /proc/self/mountinfo and the cgroup file systems
// mounted there), so that tests can hand it a tree of their own.
std::optional<std::uint64_t> memoryBudget(const std::string& root = {});

// memoryBudget() of the system, found once, at the first call (the first
// tool's capture, right after start-up), and UINT64_MAX where there is
// none.
std::uint64_t processMemoryBudget();
