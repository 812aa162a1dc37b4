#pragma once

#include <string>

namespace korvel {

/// Takes an exclusive flock on `fd` (opened at `path`). When another process holds it, writes
/// "Waiting for <what>..." once to standard error and waits; a signal caught meanwhile ends the
/// wait within a fiftieth of a second (throwIfInterrupted). `toldWaiting` says whether that
/// line was written already, and is set once it is. Throws the system error otherwise.
void lockOrWait(int fd, const std::string& path, const std::string& what, bool& toldWaiting);

/// lockOrWait for a caller that takes the lock once.
inline void lockOrWait(int fd, const std::string& path, const std::string& what) {
  bool toldWaiting = false;
  lockOrWait(fd, path, what, toldWaiting);
}

}  // namespace korvel
