#pragma once

#include <sys/types.h>

namespace korvel {

/// Sets SIGCHLD back to its default (a caller may have ignored it, which breaks waiting for
/// children) and catches SIGINT, SIGTERM and SIGHUP: the signal is passed on to the child that
/// runs at that moment and recorded, so the command can unwind and exit with 128 + the signal.
void installSignalHandling();

/// The child that a caught signal is passed on to; 0 for none.
void setForegroundChild(pid_t pid);

/// The signal caught so far, or 0.
int caughtSignal();

/// Throws the FatalError that ends the command with status 128 + the signal when one was caught.
void throwIfInterrupted();

}  // namespace korvel
