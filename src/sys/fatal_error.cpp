/*
 * Throws the program's fatal errors and collects notes about failures in one string for the whole
 * process.
 */
#include "sys/fatal_error.h"

#include <cerrno>
#include <cstring>

namespace korvel {

void fatal(const std::string& message, SourceLocation where) {
  throw FatalError(message, 2, where);
}

void fatalSys(const std::string& op, const std::string& path, SourceLocation where) {
  // errno is read here, so nothing that may change it should run between the failed call and this
  // one.
  fatalErrno(op, path, errno, where);
}

void fatalErrno(const std::string& op, const std::string& path, int err, SourceLocation where) {
  throw FatalError(op + " " + path + ": " + std::strerror(err), 2, where);
}

namespace {
std::string notes;
}  // namespace

// The line break comes first, so the notes can directly follow a message: "a" and "b" give
// "\na\nb".
void addFailureNote(const std::string& line) { notes += "\n" + line; }

std::string failureNotes() { return notes; }

}  // namespace korvel
