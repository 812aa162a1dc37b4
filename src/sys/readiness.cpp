/*
 * Waits on descriptors with a deadline while staying responsive to signals. Waiting for input,
 * waiting for output and plain pauses share one loop, awaitEvents, which polls in short slices.
 * readWithin alternates such waits with reads until the input ends, grows too long or runs out of
 * time.
 */
#include "sys/readiness.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "sys/fatal_error.h"
#include "sys/file_io.h"
#include "sys/signals.h"

namespace korvel {

namespace {

bool awaitEvents(int fd, short events, std::chrono::steady_clock::time_point deadline,
                 const std::string& op, const std::string& path) {
  using std::chrono::milliseconds;
  for (;;) {
    throwIfInterrupted();
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, events, 0};
    // With 250 ms left the slices are 100, 100 and 50. A deadline already passed still gets one
    // poll of 0, so a descriptor that is ready counts as ready.
    int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long>(left.count(), 0, 100)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) fatalSys(op, path);
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace

bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& op,
                   const std::string& path) {
  return awaitEvents(fd, POLLIN, deadline, op, path);
}

bool awaitWritable(int fd, std::chrono::steady_clock::time_point deadline, const std::string& op,
                   const std::string& path) {
  return awaitEvents(fd, POLLOUT, deadline, op, path);
}

InputEnd readWithin(int fd, bool pipe, std::string& out, size_t limit,
                    std::chrono::steady_clock::time_point deadline, const std::string& path) {
  bool wait = pipe;
  for (;;) {
    if (wait && !awaitReadable(fd, deadline, "read", path)) return InputEnd::kTimedOut;
    // The extra byte tells input that just fits from input that is too long: with a limit of 10,
    // ten bytes can still reach end of file, while an eleventh means kLimit.
    ReadEnd end = readInto(fd, out, limit + 1);
    if (end == ReadEnd::kEndOfFile) return InputEnd::kEndOfFile;
    if (end == ReadEnd::kLimit) return InputEnd::kLimit;
    if (errno != EAGAIN) fatalSys("read", path);
    // Nothing to read for now, so the next round waits first, even when `pipe` is false.
    wait = true;
  }
}

// poll ignores a negative descriptor, so this wait cannot end by readiness and the result tells
// nothing.
void pauseUntil(std::chrono::steady_clock::time_point until) {
  // poll with no descriptor is a sleep that a signal cuts short.
  awaitEvents(-1, 0, until, "poll", "a pause");
}

}  // namespace korvel
