#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace korvel {

/// Sets SIGCHLD back to its default (a caller may have ignored it, which breaks waiting for
/// children) and catches SIGINT, SIGTERM and SIGHUP: the signal is passed on to the child that
/// runs at that moment and recorded, so the command can unwind and exit with 128 + the signal.
/// A signal the caller ignored stays ignored (nohup, a script's background job), as shells and
/// make leave it; children still start with every signal at its default.
void installSignalHandling();

/// Whether the caller had `sig` ignored when the program started (SIGHUP, SIGINT, SIGQUIT or
/// SIGTERM; false for any other): the tools a command runs keep it ignored, as the program does.
bool callerIgnored(int sig);

/// How many children a caught signal can be passed on to at once.
constexpr size_t kForegroundSlots = 64;

/// Records `pid` in `slot` (below kForegroundSlots) as a child that a caught signal is passed on
/// to; 0 empties the slot. A signal caught before the child was recorded is passed on at once.
void setForegroundChild(size_t slot, pid_t pid);

/// The signal caught so far, or 0.
int caughtSignal();

/// Throws the FatalError that ends the command with status 128 + the signal when one was caught.
void throwIfInterrupted();

}  // namespace korvel
