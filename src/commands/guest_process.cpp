// Pid files outlive a host reboot, after which their numbers belong to unrelated processes.
// Before a guest is signalled, the process must exist and have started no later than the pid
// file was written (QEMU writes it after it has forked into the background); a second of slack
// covers the coarse clocks involved (boot time in whole seconds, start time in clock ticks).
#include "commands/guest_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sys/file_io.h"
#include "sys/run.h"
#include "sys/unicode.h"

namespace korvel {

namespace {

bool isPlainNumberAboveOne(std::string_view s) {
  if (s.empty() || s.size() > 9 || s[0] == '0') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return s != "1";
}

bool bootTime(double& seconds) {
  std::string stat;
  if (!tryReadFile("/proc/stat", stat)) return false;
  size_t at = stat.find("\nbtime ");
  if (at == std::string::npos) return false;
  seconds = std::strtod(stat.c_str() + at + 7, nullptr);
  return seconds > 0;
}

// Seconds since the epoch at which process `pid` started.
bool processStartTime(const std::string& pid, double& seconds) {
  std::string stat;
  if (!tryReadFile("/proc/" + pid + "/stat", stat)) return false;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // After the command name in parentheses come fields 3 onwards; the start time is field 22.
  const char* p = stat.c_str() + close + 1;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (p == nullptr) return false;
  }
  double ticks = std::strtod(p + 1, nullptr);
  double boot = 0;
  if (!bootTime(boot)) return false;
  seconds = boot + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return true;
}

}  // namespace

bool pidFileNamesItsProcess(const std::string& pidText, const std::string& pidPath) {
  std::string pid(trimWhiteSpace(pidText));
  if (!isPlainNumberAboveOne(pid)) return false;
  struct stat st;
  if (::stat(pidPath.c_str(), &st) != 0) return false;
  double started = 0;
  if (!processStartTime(pid, started)) return false;
  double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  return started <= written + 1.0;
}

void endGuestProcess(const std::string& pidText, const std::string& pidPath) {
  if (pidFileNamesItsProcess(pidText, pidPath)) {
    runQuiet({"kill", std::string(trimWhiteSpace(pidText))});
  }
  ::unlink(pidPath.c_str());
}

}  // namespace korvel
