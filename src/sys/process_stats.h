#pragma once

// What the kernel says a process has used, read from /proc (and from its cgroup v2 directory
// when it runs in a unit of its own), each file with a bound and without blocking.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

/// The fields of /proc/PID/stat a sample needs, in clock ticks.
struct ProcStatTimes {
  uint64_t userTicks = 0;
  uint64_t systemTicks = 0;
  uint64_t startTicks = 0;  ///< after the boot
};

/// The times in the text of /proc/PID/stat (whose command name, in parentheses, may hold any
/// byte), or nothing when the text has no such fields.
std::optional<ProcStatTimes> parseProcStat(std::string_view text);

/// The usage_usec line of a cgroup's cpu.stat, or nothing.
std::optional<uint64_t> cpuStatUsageMicros(std::string_view text);

/// One look at a process.
struct ProcessSample {
  double cpuSeconds = 0;  ///< user and system time so far (its cgroup's, when it has one)
  uint64_t residentBytes = 0;
  double uptimeSeconds = 0;  ///< since it started
  bool fromCgroup = false;   ///< cpuSeconds counts the whole unit `unit`
};

/// A sample of process `pid`; its CPU time from the cgroup of unit `unit` when the process runs
/// in it (cgroup v2), else from /proc/PID/stat. Nothing when the process is gone or its files
/// cannot be read.
std::optional<ProcessSample> sampleProcess(pid_t pid, const std::string& unit);

}  // namespace korvel
