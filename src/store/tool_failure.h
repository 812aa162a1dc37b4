#pragma once

// Why a tool this program needs could not be started, named with the Debian package that
// brings it.

#include <string>

#include "sys/run.h"

namespace korvel {

/// The line that says why `tool` of a failed run could not be started, such as "qemu-img: not
/// found on PATH (Debian package qemu-utils)"; empty when it did start.
std::string startFailureLine(const RunResult& result, const std::string& tool);

/// The failure message `message` of a run of `tool`: as it is when the tool started, else
/// followed by startFailureLine on a line of its own, so that a message's first line stays
/// what it always says.
std::string withStartFailure(const std::string& message, const RunResult& result,
                             const std::string& tool);

}  // namespace korvel
