// QEMU removes its pid file's path when it exits, whatever the path holds by then. Returning
// before the signalled QEMU is gone would let a following start write a new pid file that the
// old QEMU then removes, and the running guest would be lost to every later command. So the
// wait ends only when the lock that the process held on the file is released, which happens as
// it exits.
#include "commands/guest_process.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "store/liveness.h"
#include "sys/fatal_error.h"
#include "sys/run.h"
#include "sys/signals.h"

namespace korvel {

namespace {

bool waitUntilReleased(int fd, pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds);
  while (pidFileLockHolder(fd) == pid) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    throwIfInterrupted();
  }
  return true;
}

}  // namespace

bool endGuestProcess(const std::string& pidPath) {
  OpenPidFile file;
  if (!openPidFile(pidPath, file)) {
    if (errno != ELOOP) return false;
    ::unlink(pidPath.c_str());  // a link is no pid file QEMU wrote
    return true;
  }
  if (pid_t pid = lockedGuestPid(file); pid != 0) {
    runQuiet({"kill", std::to_string(pid)});
    if (!waitUntilReleased(file.fd.get(), pid)) {
      fatal("the guest's QEMU process " + std::to_string(pid) + " is still running " +
            std::to_string(kStopWaitSeconds) + " seconds after SIGTERM; " + pidPath +
            " is kept (end it with kill -9 " + std::to_string(pid) + ")");
    }
  }
  ::unlink(pidPath.c_str());
  return true;
}

}  // namespace korvel
