// flock cannot be polled, and a blocking flock that a signal misses by a moment (it lands just
// before the call) would wait for ever. So the wait tries the lock without blocking, and sleeps
// for short spells in between: a signal cuts the sleep short, and one that came just before it
// is seen at the next try.
#include "sys/lock_wait.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "sys/fatal_error.h"
#include "sys/readiness.h"
#include "sys/signals.h"

namespace korvel {

void lockOrWait(int fd, const std::string& path, const std::string& what, bool& toldWaiting,
                int operation) {
  for (;;) {
    throwIfInterrupted();
    if (::flock(fd, operation | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) fatalSys("lock", path);
    if (!toldWaiting) {
      std::fprintf(stderr, "Waiting for %s...\n", what.c_str());
      std::fflush(stderr);
      toldWaiting = true;
    }
    pauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  }
}

}  // namespace korvel
