#include "sys/fatal_error.h"

#include <cerrno>
#include <cstring>

namespace korvel {

void fatal(const std::string& message) { throw FatalError(message); }

void fatalSys(const std::string& op, const std::string& path) { fatalErrno(op, path, errno); }

void fatalErrno(const std::string& op, const std::string& path, int err) {
  throw FatalError(op + " " + path + ": " + std::strerror(err));
}

std::string panicText(const std::string& message) {
  std::string out = "panic: ";
  for (char c : message) {
    out += c;
    if (c == '\n') out += '\t';
  }
  out += '\n';
  return out;
}

}  // namespace korvel
