#pragma once

#include <string>

#include "sys/fatal_error.h"

namespace korvel {

/// The whole report of a failure: "panic: ", `message` with a tab after every line feed inside
/// it, and a final line feed; then, when `where` is given and `withTrace`, a blank line and
/// "raised at FILE:LINE".
std::string failureReport(const std::string& message, const SourceLocation* where, bool withTrace);

/// Whether the environment asks for failure traces: KORVEL_SE_DEBUG=1.
bool tracesWanted();

/// Writes failureReport(message, where, tracesWanted()) to standard error, after flushing
/// standard output. Returns the exit status of a failure, 2.
int reportFailure(const std::string& message, const SourceLocation* where = nullptr);

/// Opens /dev/null on any of descriptors 0 to 2 that the caller left closed, so that no file
/// the program opens can take their place, and remembers that standard output was closed.
void guardStandardStreams();

/// Flushes and closes standard output. Returns `status` when everything written reached it,
/// else writes "panic: write error: <reason>" to standard error and returns 2. A reader that
/// went away (EPIPE) is no error to report: `status` is returned quietly.
int finishOutput(int status);

}  // namespace korvel
