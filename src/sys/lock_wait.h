#pragma once

#include <sys/file.h>

#include <string>

namespace korvel {

/// Takes an exclusive flock on `fd` (opened at `path`). When another process holds it, writes
/// "Waiting for <what>..." once to standard error and waits; a signal caught meanwhile ends the
/// wait within a fiftieth of a second (throwIfInterrupted). `toldWaiting` says whether that
/// line was written already, and is set once it is. Throws the system error otherwise.
/// `operation` is LOCK_EX, or LOCK_SH for a lock that others may share.
void lockOrWait(int fd, const std::string& path, const std::string& what, bool& toldWaiting,
                int operation = LOCK_EX);

/// lockOrWait for a caller that takes the lock once.
inline void lockOrWait(int fd, const std::string& path, const std::string& what) {
  bool toldWaiting = false;
  lockOrWait(fd, path, what, toldWaiting);
}

}  // namespace korvel
