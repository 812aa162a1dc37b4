/*
 * Keeps the standard streams usable and makes lost output visible in the exit status.
 * guardStandardStreams records whether standard output was closed, and finishOutput reads that
 * flag at the end, so the guard must run first. Failures of either kind go through reportFailure.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sys/fatal_error.h"

namespace korvel {

namespace {
bool stdoutWasClosed = false;
}  // namespace

void guardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdoutWasClosed = true;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open returns the lowest free descriptor, which is normally fd itself; then nothing needs
    // moving, and closing it would undo the repair.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

int finishOutput(int status) {
  int err = 0;
  if (stdoutWasClosed) {
    err = EBADF;
  } else if (errno = 0; std::fflush(stdout) != 0 || std::ferror(stdout)) {
    err = errno != 0 ? errno : EIO;
  } else if (::close(STDOUT_FILENO) != 0 && errno != EINTR) {
    err = errno;
  }
  if (err == 0 || err == EPIPE) return status;
  return reportFailure(std::string("write error: ") + std::strerror(err));
}

std::string failureReport(const std::string& message, const SourceLocation* where, bool withTrace) {
  std::string out = "panic: ";
  for (char c : message) {
    out += c;
    if (c == '\n') out += '\t';
  }
  out += '\n';
  if (where != nullptr && withTrace) {
    out += "\nraised at " + std::string(where->file_name()) + ":" + std::to_string(where->line()) +
           "\n";
  }
  return out;
}

bool tracesWanted() {
  const char* debug = std::getenv("KORVEL_SE_DEBUG");
  return debug != nullptr && std::string_view(debug) == "1";
}

int reportFailure(const std::string& message, const SourceLocation* where) {
  // Flushing first keeps earlier output ahead of the report when both streams share a destination.
  std::fflush(stdout);
  std::string text = failureReport(message, where, tracesWanted());
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace korvel
