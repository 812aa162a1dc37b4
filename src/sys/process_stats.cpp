/*
 * Samples a process's CPU time, resident memory and age from small text files of the kernel.
 * sampleProcess reads stat, statm and uptime first and returns nothing if one cannot be read, or
 * if stat or statm does not parse. Only then does it look up the cgroup: when that belongs to the
 * unit, its counter replaces the CPU time, and a failure there leaves the figure from stat in
 * place.
 */
#include "sys/process_stats.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "sys/decimal.h"
#include "sys/file_io.h"

namespace korvel {

namespace {

constexpr size_t kProcFileLimit = size_t{64} * 1024;

std::optional<std::string> readSmall(const std::string& path) {
  std::string text;
  if (!tryReadFile(path, text, kProcFileLimit)) return std::nullopt;
  return text;
}

// The `index`th field (from 0) of `text` split at single spaces.
std::string_view field(std::string_view text, size_t index) {
  // Each single space ends a field, so two in a row enclose an empty one. Text with too few fields
  // gives an empty view.
  for (size_t i = 0; i < index; ++i) {
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return {};
    text.remove_prefix(space + 1);
  }
  return text.substr(0, text.find_first_of(" \n"));
}

// The cgroup v2 path of `pid` ("/machine.slice/x.scope"), or "".
std::string cgroupOf(pid_t pid) {
  std::optional<std::string> text = readSmall("/proc/" + std::to_string(pid) + "/cgroup");
  if (!text) return "";
  std::string_view s = *text;
  while (!s.empty()) {
    std::string_view line = s.substr(0, s.find('\n'));
    // The last line may lack a line feed, so the step is capped at what is left.
    s.remove_prefix(std::min(s.size(), line.size() + 1));
    if (line.rfind("0::", 0) == 0) return std::string(line.substr(3));
  }
  return "";
}

}  // namespace

std::optional<ProcStatTimes> parseProcStat(std::string_view text) {
  // The command name may itself hold ")" and spaces, so the search runs from the end: in "7 (a) b)
  // S 1" the last ")" is the one before the state S.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 > text.size()) return std::nullopt;
  // After ") ": state is field 0, utime 11, stime 12, starttime 19 (fields 14, 15, 22 of
  // proc(5)).
  std::string_view rest = text.substr(close + 2);
  std::optional<uint64_t> user = plainDecimal(field(rest, 11), 18);
  std::optional<uint64_t> system = plainDecimal(field(rest, 12), 18);
  std::optional<uint64_t> start = plainDecimal(field(rest, 19), 18);
  if (!user || !system || !start) return std::nullopt;
  return ProcStatTimes{*user, *system, *start};
}

std::optional<uint64_t> cpuStatUsageMicros(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (line.rfind("usage_usec ", 0) == 0) return plainDecimal(line.substr(11), 18);
  }
  return std::nullopt;
}

std::optional<ProcessSample> sampleProcess(pid_t pid, const std::string& unit) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::optional<std::string> stat = readSmall(proc + "/stat");
  std::optional<std::string> statm = readSmall(proc + "/statm");
  std::optional<std::string> uptime = readSmall("/proc/uptime");
  if (!stat || !statm || !uptime) return std::nullopt;
  std::optional<ProcStatTimes> times = parseProcStat(*stat);
  std::optional<uint64_t> pages = plainDecimal(field(*statm, 1), 18);
  if (!times || !pages) return std::nullopt;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  ProcessSample sample;
  sample.cpuSeconds = static_cast<double>(times->userTicks + times->systemTicks) / ticks;
  sample.residentBytes = *pages * static_cast<uint64_t>(pageSize);
  const double bootSeconds = std::strtod(uptime->c_str(), nullptr);
  // With 100 ticks a second, a start at tick 5000 and 80.5 seconds since the boot give 30.5
  // seconds.
  sample.uptimeSeconds =
      std::max(0.0, bootSeconds - static_cast<double>(times->startTicks) / ticks);
  const std::string cgroup = cgroupOf(pid);
  // For "/machine.slice/x.scope" and unit "x.scope" the comparison starts at 22 - 7 - 1 = 14, the
  // last slash. Including the slash keeps "ax.scope" from matching, and the size test keeps the
  // subtraction from wrapping below zero.
  if (!unit.empty() && cgroup.size() > unit.size() &&
      cgroup.compare(cgroup.size() - unit.size() - 1, std::string::npos, "/" + unit) == 0) {
    std::optional<std::string> cpu = readSmall("/sys/fs/cgroup" + cgroup + "/cpu.stat");
    std::optional<uint64_t> micros = cpu ? cpuStatUsageMicros(*cpu) : std::nullopt;
    if (micros) {
      sample.cpuSeconds = static_cast<double>(*micros) / 1e6;
      sample.fromCgroup = true;
    }
  }
  return sample;
}

}  // namespace korvel
