#pragma once

#include <string>

namespace korvel {

/// Whether `pidText` may still name the process that wrote the pid file at `pidPath`: a plain
/// decimal number above 1 whose process started no later than the file was last written.
bool pidFileNamesItsProcess(const std::string& pidText, const std::string& pidPath);

/// Sends the default termination signal through `kill` to the guest process named by the
/// (trimmed) pid text when it may still be that process, then removes the pid file; every
/// outcome is ignored.
void endGuestProcess(const std::string& pidText, const std::string& pidPath);

}  // namespace korvel
