#include "sys/readiness.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sys/fatal_error.h"
#include "sys/signals.h"

namespace korvel {

bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& op,
                   const std::string& path) {
  using std::chrono::milliseconds;
  for (;;) {
    throwIfInterrupted();
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long>(left.count(), 0, 100)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) fatalSys(op, path);
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace korvel
