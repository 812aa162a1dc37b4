/*
 * Answers whether a guest runs from the lock on its pid file. openPidFileAt opens and reads the
 * file once, and later questions go to that descriptor and text, so a file replaced meanwhile
 * cannot mix two answers. vmRunning is content with a lock holder, while lockedGuestPid also wants
 * the number in the file to match.
 */
#include "store/liveness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/vm_paths.h"
#include "sys/decimal.h"
#include "sys/file_io.h"
#include "sys/unicode.h"

namespace korvel {

namespace {
// Far more than any pid needs; a larger file is not a pid file QEMU wrote.
constexpr size_t kPidFileLimit = 64;
}  // namespace

pid_t plainPid(std::string_view pidText) {
  std::string_view s = trimWhiteSpace(pidText);
  std::optional<uint64_t> pid = plainDecimal(s, 9);
  // Given to kill, 0 means the caller's own process group, and 1 is init, so neither counts as a
  // guest; "0123" is refused too.
  if (!pid || s[0] == '0' || *pid <= 1) return 0;
  return static_cast<pid_t>(*pid);
}

pid_t pidFileLockHolder(int fd) {
  struct flock probe {};
  // A write-lock probe conflicts with read and write locks alike, and length 0 reaches to the end
  // of the file. F_GETLK takes no lock itself.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return kLockUnknown;
  if (probe.l_type == F_UNLCK) return kNoLockHolder;
  return probe.l_pid > 0 ? probe.l_pid : kHolderHidden;
}

bool openPidFile(const std::string& path, PidFile& out) {
  return openPidFileAt(AT_FDCWD, path, out);
}

bool openPidFileAt(int dirfd, const std::string& path, PidFile& out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path.
  out.fd.reset(::openat(dirfd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!out.fd.valid()) return false;
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  out.text.clear();
  // A regular file: a short first read is its end.
  return readInto(out.fd.get(), out.text, kPidFileLimit, Source::kRegularFile) != ReadEnd::kError;
}

pid_t lockedGuestPid(const PidFile& file) {
  pid_t pid = plainPid(file.text);
  // plainPid gives 0 or a number above 1, so a hidden or unknown holder never matches.
  return pid != 0 && pidFileLockHolder(file.fd.get()) == pid ? pid : 0;
}

namespace {

bool runningByPidFile(PidFile& file) {
  pid_t holder = pidFileLockHolder(file.fd.get());
  // A hidden holder still counts as running; only kLockUnknown falls back to the number.
  if (holder != kLockUnknown) return holder != kNoLockHolder;
  pid_t pid = plainPid(file.text);
  return pid != 0 && pathExists("/proc/" + std::to_string(pid));
}

}  // namespace

bool vmRunning(std::string_view name) {
  PidFile file;
  return openPidFile(pidFile(name), file) && runningByPidFile(file);
}

bool vmRunningIn(int dirfd) {
  PidFile file;
  return openPidFileAt(dirfd, kPidFileName, file) && runningByPidFile(file);
}

}  // namespace korvel
