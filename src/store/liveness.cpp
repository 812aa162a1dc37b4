#include "store/liveness.h"

#include <fcntl.h>
#include <unistd.h>

#include "store/vm_paths.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

namespace {
// Far more than any pid needs; a larger file is not a pid file QEMU wrote.
constexpr size_t kPidFileLimit = 64;
}  // namespace

bool pidTextNamesProcess(std::string_view pidText) {
  std::string proc = "/proc/";
  proc += trimWhiteSpace(pidText);
  return pathExists(proc);
}

bool vmRunning(std::string_view name) {
  std::string pid;
  return tryReadFile(pidFile(name), pid) && pidTextNamesProcess(pid);
}

pid_t plainPid(std::string_view pidText) {
  std::string_view s = trimWhiteSpace(pidText);
  if (s.empty() || s.size() > 9 || s[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid > 1 ? pid : 0;
}

pid_t pidFileLockHolder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid > 0 ? probe.l_pid : 0;
}

bool openPidFile(const std::string& path, OpenPidFile& out) {
  out.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!out.fd.valid()) return false;
  out.text.clear();
  return readInto(out.fd.get(), out.text, kPidFileLimit) != ReadEnd::kError;
}

pid_t lockedGuestPid(const OpenPidFile& file) {
  pid_t pid = plainPid(file.text);
  return pid != 0 && pidFileLockHolder(file.fd.get()) == pid ? pid : 0;
}

}  // namespace korvel
