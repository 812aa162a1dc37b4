// QEMU removes its pid file's path when it exits, whatever the path holds by then. Returning
// before the signalled QEMU is gone would let a following start write a new pid file that the
// old QEMU then removes, and the running guest would be lost to every later command. The lock
// on the pid file is not the end: the kernel releases it as it closes the process's files, and
// only after that does it let go of QEMU's disk locks, its KVM instance and its tap device. So
// the process is pinned with a pidfd while it still holds the lock, and the wait ends when
// that pidfd reports the exit. Where the kernel has no pidfds, the lock's release is the best
// sign there is.
#include "commands/guest_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "store/guest_control.h"
#include "store/guest_lock.h"
#include "store/liveness.h"
#include "store/tool_failure.h"
#include "store/vm_paths.h"
#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/qmp.h"
#include "sys/readiness.h"
#include "sys/run.h"
#include "sys/signals.h"
#include "sys/time_scale.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

bool waitUntilReleased(int fd, pid_t pid, Clock::time_point deadline) {
  while (pidFileLockHolder(fd) == pid) {
    if (Clock::now() >= deadline) return false;
    pauseUntil(Clock::now() + std::chrono::milliseconds(10));
  }
  return true;
}

// A live process other than the one the file names holds its lock: most likely the guest's
// QEMU seen through another pid namespace. Signalling the named number would hit a stranger
// or nothing, and removing the file would lose a running guest.
void refuseForeignHolder(const PidFile& file, const std::string& pidPath) {
  pid_t holder = pidFileLockHolder(file.fd.get());
  pid_t named = plainPid(file.text);
  if (holder == kNoLockHolder || holder == named) return;
  std::string names = named != 0 ? "process " + std::to_string(named) : "no process";
  std::string held = holder == kLockUnknown ? "its lock cannot be queried here"
                     : holder == kHolderHidden
                         ? "a process outside this pid namespace holds its lock"
                         : "process " + std::to_string(holder) + " holds its lock";
  fatal(pidPath + " names " + names + ", but " + held + "; the file is kept and no signal was " +
        "sent\nA QEMU started in another pid namespace shows another number there; stop it " +
        "from that namespace.");
}

}  // namespace

bool awaitGuestExit(const std::string& pidPath, Clock::time_point deadline) {
  PidFile file;
  if (!openPidFile(pidPath, file)) return true;
  pid_t pid = lockedGuestPid(file);
  if (pid == 0) return true;
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    if (errno == ESRCH) return true;
    return waitUntilReleased(file.fd.get(), pid, deadline);
  }
  if (lockedGuestPid(file) != pid) return true;
  return awaitReadable(pidfd.get(), deadline, "poll",
                       "pidfd of guest process " + std::to_string(pid));
}

bool endGuestProcess(const std::string& pidPath) {
  PidFile file;
  if (!openPidFile(pidPath, file)) {
    if (errno != ELOOP) return false;
    forgetGuestProcess(pidPath);  // a link is no pid file QEMU wrote
    return true;
  }
  refuseForeignHolder(file, pidPath);
  if (pid_t pid = lockedGuestPid(file); pid != 0) {
    // The pidfd names this process even if its number is reused later; it is taken for the
    // guest only when the lock still says so after it was opened.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid() && errno != ENOSYS) {
      if (errno != ESRCH) fatalSys("pidfd_open", "guest process " + std::to_string(pid));
    } else if (lockedGuestPid(file) == pid) {
      RunResult killed = runQuiet({"kill", std::to_string(pid)});
      if (!killed.started) {
        fatal(withStartFailure("cannot signal the guest's QEMU process " + std::to_string(pid) +
                                   "; " + pidPath + " is kept",
                               killed, "kill"));
      }
      auto deadline = Clock::now() + scaledBound(std::chrono::seconds(kStopWaitSeconds));
      bool gone = pidfd.valid() ? awaitReadable(pidfd.get(), deadline, "poll",
                                                "pidfd of guest process " + std::to_string(pid))
                                : waitUntilReleased(file.fd.get(), pid, deadline);
      if (!gone) {
        fatal("the guest's QEMU process " + std::to_string(pid) + " is still running " +
              std::to_string(kStopWaitSeconds) + " seconds after SIGTERM; " + pidPath +
              " is kept (end it with kill -9 " + std::to_string(pid) + ")");
      }
    }
  }
  forgetGuestProcess(pidPath);
  return true;
}

bool stopGuestProcess(const std::string& name, int timeoutSeconds, bool force) {
  const std::string pidPath = pidFile(name);
  GuestControl control;
  if (!force && vmRunning(name) && guestControlOf(vmDir(name), control)) {
    if (entryExists(control.qmpSocket)) {
      std::string notAsked = requestPowerDown(name);
      if (notAsked.empty() &&
          awaitGuestExit(pidPath, Clock::now() + std::chrono::seconds(timeoutSeconds))) {
        forgetGuestProcess(pidPath);
        return true;
      }
      std::string why = notAsked.empty()
                            ? "it did not power off within " + std::to_string(timeoutSeconds) +
                                  " s of the ACPI power button"
                            : "it got no ACPI power-down request: " + notAsked;
      std::fprintf(stderr, "korvel-se: VM %s is stopped with SIGTERM: %s\n", name.c_str(),
                   why.c_str());
      std::fflush(stderr);
    } else if (!entryExists(control.dir) && ::isatty(STDERR_FILENO) == 1) {
      std::fprintf(stderr,
                   "korvel-se: VM %s was started by an earlier korvel-se, without a control "
                   "socket: it is stopped with SIGTERM (shutdown asks it over SSH first)\n",
                   name.c_str());
      std::fflush(stderr);
    }
  }
  return endGuestProcess(pidPath);
}

void forgetGuestProcess(const std::string& pidPath) {
  ::unlink(pidPath.c_str());
  removeGuestControlOf(pidPath.substr(0, pidPath.rfind('/')));
}

std::string requestPowerDown(const std::string& name) {
  const GuestControl control = guestControl(name);
  if (!entryExists(control.qmpSocket)) return kNoControlSocket;
  QMPReply reply = qmpExecute(control.qmpSocket, "system_powerdown", std::chrono::seconds(5));
  return reply.error;
}

void requireRunning(const std::string& name) {
  if (!vmRunning(name))
    fatal("VM is not running: " + name + "\n`korvel-se start " + name + "` starts it.");
}

void lockStoppedGuest(const std::string& name) {
  lockGuest(name);
  if (!entryExists(diskPath(name))) fatal("VM does not exist: " + name);
  if (vmRunning(name)) {
    fatal("VM is running: " + name + "\nShut it down first: korvel-se shutdown " + name);
  }
}

}  // namespace korvel
